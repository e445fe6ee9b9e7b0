// SPDX-License-Identifier: MIT
#include <QuarnCore/detail/ValueDecoding.hpp>

#include <QuarnCore/ObjectWrapper.hpp>

#include "ObjectRegistry.hpp"

namespace quarn::detail {

namespace {

bool succeeded(quarn_bool result) noexcept { return (result & 1u) != 0; }

// A value is of the first kind in the decode order (int, float, double, string, object) that
// the core decodes it as; which values each decoder takes is the core's choice. Each tells
// whether the value is of a kind before the one a read wants, trying in that order and
// stopping at the first that decodes.
bool isInt(CoreHandle value) {
  std::int32_t i = 0;
  return succeeded(quarn_try_decode_int(value, &i));
}

bool isIntOrFloat(CoreHandle value) {
  float f = 0.0f;
  return isInt(value) || succeeded(quarn_try_decode_float(value, &f));
}

bool isNumber(CoreHandle value) {
  double d = 0.0;
  return isIntOrFloat(value) || succeeded(quarn_try_decode_double(value, &d));
}

bool isNumberOrString(CoreHandle value) {
  return isNumber(value) || quarn_try_decode_string(value) != nullptr;
}

}  // namespace

std::optional<std::int64_t> readInt(CoreHandle value) {
  std::int32_t i = 0;
  if (succeeded(quarn_try_decode_int(value, &i))) {
    return std::int64_t{i};
  }
  return std::nullopt;
}

std::optional<float> readFloat(CoreHandle value) {
  float f = 0.0f;
  if (!isInt(value) && succeeded(quarn_try_decode_float(value, &f))) {
    return f;
  }
  return std::nullopt;
}

std::optional<double> readDouble(CoreHandle value) {
  double d = 0.0;
  if (!isIntOrFloat(value) && succeeded(quarn_try_decode_double(value, &d))) {
    return d;
  }
  return std::nullopt;
}

std::optional<std::string> readString(CoreHandle value) {
  if (isNumber(value)) {
    return std::nullopt;
  }
  if (const char* text = quarn_try_decode_string(value)) {
    return std::string(text);
  }
  return std::nullopt;
}

// The handle is never null here and stays the caller's. The first kind the core accepts
// decides: int, float, double, string, else a wrapper object chosen by the registry, which is
// what an object that is no encoded value reaches [C30]. The text is copied at once [C29].
Any decodeValue(CoreHandle value) {
  std::int32_t i = 0;
  if (succeeded(quarn_try_decode_int(value, &i))) {
    return Any(std::int64_t{i});
  }
  float f = 0.0f;
  if (succeeded(quarn_try_decode_float(value, &f))) {
    return Any(f);
  }
  double d = 0.0;
  if (succeeded(quarn_try_decode_double(value, &d))) {
    return Any(d);
  }
  if (const char* text = quarn_try_decode_string(value)) {
    return Any(std::string(text));
  }
  return Any(QuarnObjectRegistry::shared().wrap(value));
}

std::shared_ptr<QuarnObject> wrapAs(CoreHandle object, const std::type_info& wrapperClass) {
  if (isNumberOrString(object)) {
    return nullptr;
  }
  return QuarnObjectRegistry::shared().wrapAs(object, wrapperClass);
}

}  // namespace quarn::detail
