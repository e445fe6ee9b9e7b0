// SPDX-License-Identifier: MIT
#include "OptionalCore.hpp"

#include <QuarnCore/detail/ValueKinds.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

// Weak: a core without them still loads, and their addresses are null.
#pragma weak quarn_varmap_try_get_int
#pragma weak quarn_varmap_try_get_float
#pragma weak quarn_varmap_try_get_double
#pragma weak quarn_varmap_set_taking

namespace quarn::detail {

// Reads numbers from a core map through functions the core may lack. Each readInPlace overload
// passes its pointer from this table to readWith. False means the function is absent and the
// result is untouched; true means the core was asked, and an empty result is its answer.
constinit OptionalCore optionalCore{&quarn_varmap_try_get_int, &quarn_varmap_try_get_float,
                                    &quarn_varmap_try_get_double, &quarn_varmap_set_taking};

namespace {

template <class Out, class Read>
bool readWith(Read read, CoreHandle map, std::string_view key, std::optional<Out>& result) {
  if (read == nullptr) {
    return false;
  }
  Out value{};
  // Cleared before the call, so that a status other than OK cannot leave the caller's earlier
  // value behind.
  result.reset();
  if (read(map, key.data(), key.size(), &value) == QUARN_STATUS_OK) {
    result = value;
  }
  return true;
}

}  // namespace

bool readInPlace(CoreHandle map, std::string_view key, std::optional<std::int64_t>& result) {
  std::optional<std::int32_t> read;
  if (!readWith(optionalCore.tryGetInt, map, key, read)) {
    return false;
  }
  // Widens 32 bits to 64 and carries emptiness over: -5 stays -5, an empty read empties the
  // result.
  result = read;
  return true;
}

bool readInPlace(CoreHandle map, std::string_view key, std::optional<float>& result) {
  return readWith(optionalCore.tryGetFloat, map, key, result);
}

bool readInPlace(CoreHandle map, std::string_view key, std::optional<double>& result) {
  return readWith(optionalCore.tryGetDouble, map, key, result);
}

}  // namespace quarn::detail
