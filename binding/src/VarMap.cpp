#include <QuarnCore/VarMap.hpp>

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/Vectors.hpp>

#include "CallbackManager.hpp"
#include "Diagnostics.hpp"
#include "LibraryAccess.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <ostream>
#include <typeinfo>

namespace quarn {

namespace {

// The demangled name without any namespace or class qualifier, at every nesting level:
// "std::function<void (int)>" becomes "function<void (int)>".
std::string shortTypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string const full = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);

  constexpr std::string_view anonymous = "(anonymous namespace)";
  auto const isNameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::string result;
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full.compare(i, 2, "::") == 0) {
      if (std::string_view(result).ends_with(anonymous)) {
        result.resize(result.size() - anonymous.size());
      }
      while (!result.empty() && isNameChar(result.back())) {
        result.pop_back();
      }
      ++i;
      continue;
    }
    result.push_back(full[i]);
  }
  return result;
}

[[noreturn]] void cannotEncode(const Any& value) {
  detail::fatalError("Cannot encode type " + shortTypeName(value.type()) +
                     " - not a supported primitive or QuarnObject");
}

// The kind names of the values decoding produces; anything else by its type name.
std::string kindName(const Any& value) {
  const std::type_info& type = value.type();
  if (type == typeid(std::int64_t)) return "int64";
  if (type == typeid(float)) return "float";
  if (type == typeid(double)) return "double";
  if (type == typeid(std::string)) return "string";
  if (type == typeid(std::shared_ptr<QuarnObject>)) return "QuarnObject";
  if (!value.has_value()) return "no value";
  return shortTypeName(type);
}

// std::any cannot be asked for a base class, so every wrapper class of the library is tried.
using ObjectTypes = detail::TypeList<QuarnObject, VarMap, vec3, vec4, mat4, Timer, SwiftCallback,
                                     SwiftCallback1, SwiftCallback2, SwiftCallback3>;

template <class T>
bool probeOne(const Any& value, const QuarnObject*& object) {
  if (auto* p = std::any_cast<std::shared_ptr<T>>(&value)) {
    object = p->get();
    return true;
  }
  if (auto* p = std::any_cast<std::shared_ptr<const T>>(&value)) {
    object = p->get();
    return true;
  }
  return false;
}

/// Whether `value` holds a std::shared_ptr to one of the library's wrapper classes; the
/// object (possibly null) goes to `object`.
template <class... T>
bool holdsObject(const Any& value, const QuarnObject*& object, detail::TypeList<T...>) {
  return (probeOne<T>(value, object) || ...);
}

CoreHandle encodeInteger(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    detail::fatalError("Cannot encode integer " + std::to_string(value) +
                       " - outside the core's signed 32-bit range");
  }
  return detail::requireCreated(quarn_encode_int(static_cast<std::int32_t>(value)),
                                "quarn_encode_int");
}

CoreHandle encodeFloat32(float value) {
  return detail::requireCreated(quarn_encode_float(value), "quarn_encode_float");
}

CoreHandle encodeFloat64(double value) {
  return detail::requireCreated(quarn_encode_double(value), "quarn_encode_double");
}

CoreHandle encodeNulTerminated(const char* text) {
  if (text == nullptr) {
    detail::fatalError("Cannot encode a null const char* text");
  }
  return detail::requireCreated(quarn_encode_string(text), "quarn_encode_string");
}

CoreHandle encodeView(std::string_view text) {
  return encodeNulTerminated(detail::NulTerminated(text).c_str());
}

/// A new core value for a number or string inside `value`; null for any other kind.
CoreHandle encodePrimitive(const Any& value) {
  if (const auto* p = std::any_cast<std::int64_t>(&value)) {
    return encodeInteger(*p);
  }
  if (const auto* p = std::any_cast<float>(&value)) {
    return encodeFloat32(*p);
  }
  if (const auto* p = std::any_cast<double>(&value)) {
    return encodeFloat64(*p);
  }
  if (const auto* p = std::any_cast<std::string>(&value)) {
    return encodeNulTerminated(p->c_str());
  }
  if (const auto* p = std::any_cast<const char*>(&value)) {
    return encodeNulTerminated(*p);
  }
  if (const auto* p = std::any_cast<char*>(&value)) {
    return encodeNulTerminated(*p);
  }
  if (const auto* p = std::any_cast<std::string_view>(&value)) {
    return encodeView(*p);
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<VarMap> VarMap::create() {
  return detail::adoptCreated<VarMap>(quarn_varmap_create(), "quarn_varmap_create");
}

Any VarMap::get(const char* key) const {
  CoreHandle const value = quarn_varmap_get(handle(), key);
  if (value == nullptr) {
    return Any();
  }
  return Any(detail::adopt<QuarnObject>(value));
}

std::vector<std::string> VarMap::keys() const {
  std::int32_t count = 0;
  char** const array = quarn_varmap_keys(handle(), &count);
  std::vector<std::string> keys;
  if (array == nullptr) {
    return keys;
  }
  // The array goes back once with the count it came with, also if copying fails, and also
  // with a negative count (no key of such an array is read).
  struct GiveBack {
    char** array;
    std::int32_t count;
    ~GiveBack() { quarn_varmap_free_keys(array, count); }
  } const giveBack{array, count};
  if (count > 0) {
    keys.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      if (array[i] != nullptr) {
        keys.emplace_back(array[i]);
      }
    }
  }
  return keys;
}

std::shared_ptr<VarMap> VarMap::clone() const {
  return detail::adoptCreated<VarMap>(quarn_varmap_clone(handle()), "quarn_varmap_clone");
}

std::string VarMap::description() const { return "VarMap(count: " + std::to_string(count()) + ")"; }

std::ostream& operator<<(std::ostream& out, const VarMap& map) { return out << map.description(); }

VarMapIterator VarMap::makeIterator() const { return VarMapIterator(keys(), shared_from_this()); }

std::optional<VarMapEntry> VarMapIterator::next() {
  if (index_ >= static_cast<std::int64_t>(keys_.size())) {
    return std::nullopt;
  }
  const std::string& key = keys_[static_cast<std::size_t>(index_)];
  Any value = varmap_->get(key);
  ++index_;
  return VarMapEntry{key, std::move(value)};
}

// The std::function types recognised inside an Any, by the setter row they belong to.
using RuntimeCallables = detail::TypeList<
    std::function<void(std::int64_t)>, std::function<void(float)>, std::function<void(double)>,
    std::function<void(std::string)>, std::function<void(const std::string&)>,
    std::function<void(std::shared_ptr<QuarnObject>)>,
    std::function<void(const std::shared_ptr<QuarnObject>&)>, std::function<void(Any)>,
    std::function<void(const Any&)>, std::function<void(Any, Any)>,
    std::function<void(const Any&, const Any&)>, std::function<void(Any, Any, Any)>,
    std::function<void(const Any&, const Any&, const Any&)>, std::function<void()>>;

void VarMap::setAny(const char* key, const Any& value) {
  if (!value.has_value()) {
    remove(key);
    return;
  }
  const QuarnObject* object = nullptr;
  if (holdsObject(value, object, ObjectTypes{})) {
    if (object != nullptr) {
      quarn_varmap_set(handle(), key, object->cppHandle());
    } else {
      remove(key);
    }
    return;
  }
  bool const stored = [&]<class... F>(detail::TypeList<F...>) {
    auto const tryOne = [&]<class Fn>(const Fn* callable) {
      if (callable != nullptr) {
        storeCallable(key, *callable);
      }
      return callable != nullptr;
    };
    return (tryOne(std::any_cast<F>(&value)) || ...);
  }(RuntimeCallables{});
  if (stored) {
    return;
  }
  if (CoreHandle const encoded = encodePrimitive(value)) {
    storeEncoded(key, encoded);
    return;
  }
  cannotEncode(value);
}

void VarMap::adapterMismatch(const char* expected, const Any& value) {
  detail::warning(std::string("Warning: callable taking ") + expected + " was given " +
                  kindName(value) + "; not run");
}

CoreHandle VarMap::encodeAny(const Any& value) {
  const QuarnObject* object = nullptr;
  if (holdsObject(value, object, ObjectTypes{})) {
    return encodeObject(object);
  }
  if (CoreHandle const encoded = encodePrimitive(value)) {
    return encoded;
  }
  cannotEncode(value);
}

CoreHandle VarMap::encodeObject(const QuarnObject* object) {
  if (object == nullptr) {
    detail::fatalError("Cannot encode a null QuarnObject");
  }
  return object->cppHandle();
}

CoreHandle VarMap::encodeInt(std::int64_t value) { return encodeInteger(value); }

CoreHandle VarMap::encodeFloat(float value) { return encodeFloat32(value); }

CoreHandle VarMap::encodeDouble(double value) { return encodeFloat64(value); }

CoreHandle VarMap::encodeText(const char* text) { return encodeNulTerminated(text); }

CoreHandle VarMap::encodeText(std::string_view text) { return encodeView(text); }

// Each runs the core call inside a scope that catches what the fired callables throw on this
// thread, and rethrows the first of it once the core has returned. Encoded arguments are not
// released: the core takes them over.

void VarMap::invokeEncoded(const char* name) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback(handle(), name);
  scope.finish();
}

void VarMap::invokeEncoded(const char* name, CoreHandle arg1) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback_1arg(handle(), name, arg1);
  scope.finish();
}

void VarMap::invokeEncoded(const char* name, CoreHandle arg1, CoreHandle arg2) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback_2arg(handle(), name, arg1, arg2);
  scope.finish();
}

void VarMap::invokeEncoded(const char* name, CoreHandle arg1, CoreHandle arg2,
                           CoreHandle arg3) const {
  detail::InvocationExceptionScope scope;
  quarn_varmap_invoke_callback_3arg(handle(), name, arg1, arg2, arg3);
  scope.finish();
}

}  // namespace quarn
