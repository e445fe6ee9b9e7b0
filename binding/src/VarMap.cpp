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
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace quarn {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// '$' appears in Clang's names for closure types with internal linkage ("$_3").
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '$';
}

// The start of the bracketed group that ends at text[close].
std::size_t openingOf(std::string_view text, std::size_t close) {
  char const closer = text[close];
  char const opener = closer == ')' ? '(' : closer == '>' ? '<' : '{';
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (text[i] == closer) {
      ++depth;
    } else if (text[i] == opener && --depth == 0) {
      return i;
    }
  }
  return 0;
}

// The scope that ends `text`: a name, with any template arguments, parameter list and
// " const" of a function it is local to, or a bracketed group such as
// "(anonymous namespace)" or "{lambda()#1}".
std::size_t scopeStart(std::string_view text) {
  std::size_t j = text.size();
  while (j > 0) {
    char const c = text[j - 1];
    if (c == ')' || c == '>' || c == '}') {
      j = openingOf(text, j - 1);
    } else if (isNameChar(c) || (c == ' ' && j >= 2 && text[j - 2] == ')')) {
      --j;  // a name's character, or the space in "f() const::"
    } else {
      break;
    }
  }
  return j;
}

// Closure types read "{lambda(int)#3}" (GCC) or "$_3" (Clang, internal linkage) once
// demangled; a person reads "lambda".
void nameClosures(std::string& text) {
  constexpr std::string_view closure = "{lambda(";
  for (std::size_t at = text.find(closure); at != std::string::npos; at = text.find(closure, at)) {
    int depth = 0;
    std::size_t end = at;
    for (; end < text.size(); ++end) {
      depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
      if (depth == 0) {
        break;
      }
    }
    text.replace(at, end + 1 - at, "lambda");
  }
  for (std::size_t at = text.find("$_"); at != std::string::npos; at = text.find("$_", at)) {
    std::size_t end = at + 2;
    while (end < text.size() && isDigit(text[end])) {
      ++end;
    }
    text.replace(at, end - at, "lambda");
  }
}

// The demangled name without any namespace, class or function qualifier, at every nesting
// level: "std::function<void (int)>" becomes "function<void (int)>", a lambda "lambda".
std::string shortTypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string const full = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);

  std::string result;
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full.compare(i, 2, "::") == 0) {
      result.resize(scopeStart(result));
      ++i;
      continue;
    }
    result.push_back(full[i]);
  }
  nameClosures(result);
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

namespace {

// The spellings of one parameter that remove_cvref maps to T. (A top-level const on a
// parameter is not part of a function type.)
template <class T>
using ParameterSpellings = detail::TypeList<T, T&, const T&, T&&, const T&&>;

// Visits std::function<void(Q..., S...)> for every spelling S of each remaining parameter.
template <class Chosen, class... Rest>
struct FunctionSpellings;
template <class... Q>
struct FunctionSpellings<detail::TypeList<Q...>> {
  template <class Visit>
  static void each(Visit& visit) {
    visit.template operator()<std::function<void(Q...)>>();
  }
};
template <class... Q, class T, class... Rest>
struct FunctionSpellings<detail::TypeList<Q...>, T, Rest...> {
  template <class Visit>
  static void each(Visit& visit) {
    eachOf(visit, ParameterSpellings<T>{});
  }
  template <class Visit, class... S>
  static void eachOf(Visit& visit, detail::TypeList<S...>) {
    (FunctionSpellings<detail::TypeList<Q..., S>, Rest...>::each(visit), ...);
  }
};

template <class Visit, class... P>
void visitSpellingsOf(Visit& visit, detail::TypeList<P...>) {
  FunctionSpellings<detail::TypeList<>, P...>::each(visit);
}

using HeldCallableStore = void (*)(VarMap&, const char*, const Any&);

}  // namespace

template <class F>
void VarMap::storeHeldCallable(VarMap& map, const char* key, const Any& value) {
  map.storeCallable(key, *std::any_cast<F>(&value));
}

void VarMap::setAny(const char* key, const Any& value) {
  if (!value.has_value()) {
    remove(key);
    return;
  }
  const QuarnObject* object = nullptr;
  if (holdsObject(value, object, ObjectTypes{})) {
    storeObject(key, object);
    return;
  }
  if (CoreHandle const encoded = encodePrimitive(value)) {
    storeEncoded(key, encoded);
    return;
  }
  // Every std::function spelling of the accepted shapes, by type, built once from the list
  // that the compile-time rule reads. Never destroyed: a store may run during static teardown.
  using Stores = std::unordered_map<std::type_index, HeldCallableStore>;
  static const Stores* const stores = [] {
    auto* table = new Stores();
    auto add = [table]<class F>() {
      static_assert(detail::CallSignature<F>::shape != detail::CallableShape::unsupported);
      table->emplace(typeid(F), &VarMap::storeHeldCallable<F>);
    };
    [&]<class... Lists>(detail::TypeList<Lists...>) {
      (visitSpellingsOf(add, Lists{}), ...);
    }(detail::AcceptedParameters{});
    return table;
  }();
  if (auto const found = stores->find(value.type()); found != stores->end()) {
    found->second(*this, key, value);
    return;
  }
  cannotEncode(value);
}

void VarMap::refuseEmptyCallable() { detail::refuseEmptyCallable(); }

void VarMap::adapterMismatch(const char* expected, const Any& value) {
  detail::warning(std::string("Warning: callable taking ") + expected + " was given " +
                  kindName(value) + "; not run");
}

detail::ArgumentHandle VarMap::encodeAny(const Any& value) {
  const QuarnObject* object = nullptr;
  if (holdsObject(value, object, ObjectTypes{})) {
    return detail::ArgumentHandle::borrowed(encodeObject(object));
  }
  if (CoreHandle const encoded = encodePrimitive(value)) {
    return detail::ArgumentHandle::encoded(encoded);
  }
  cannotEncode(value);
}

// A wrapper around a null handle is a null object, like a null std::shared_ptr.
CoreHandle VarMap::encodeObject(const QuarnObject* object) {
  if (object == nullptr || object->cppHandle() == nullptr) {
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
// thread, and rethrows the first of it once the core has returned. The core only borrows the
// arguments; the caller gives back what it encoded.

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
