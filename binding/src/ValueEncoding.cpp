// SPDX-License-Identifier: MIT
#include <QuarnCore/detail/ValueEncoding.hpp>

#include <QuarnCore/detail/CallableStore.hpp>
#include <QuarnCore/detail/Key.hpp>

#include "Diagnostics.hpp"
#include "ObjectRegistry.hpp"
#include "TypeName.hpp"

#include <quarn_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace quarn::detail {

namespace {

[[noreturn]] void cannotEncode(const Any& value) {
  fatalError("Cannot encode type " + shortTypeName(value.type()) +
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

// New core values, each with one reference for the binding [C28]; the texts need only live
// for the call [C2]. Null from the core stops the process.

CoreHandle newInt(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    fatalError("Cannot encode integer " + std::to_string(value) +
               " - outside the core's signed 32-bit range");
  }
  return requireCreated(quarn_encode_int(static_cast<std::int32_t>(value)), "quarn_encode_int");
}

CoreHandle newFloat(float value) {
  return requireCreated(quarn_encode_float(value), "quarn_encode_float");
}

CoreHandle newDouble(double value) {
  return requireCreated(quarn_encode_double(value), "quarn_encode_double");
}

CoreHandle newText(const char* text) {
  if (text == nullptr) {
    fatalError("Cannot encode a null const char* text");
  }
  return requireCreated(quarn_encode_string(text), "quarn_encode_string");
}

CoreHandle newText(std::string_view text) { return newText(NulTerminated(text).c_str()); }

/// A new core value for a number or string inside `value`; null for any other kind.
CoreHandle newPrimitive(const Any& value) {
  // Both C++ spellings of the 64-bit signed integer, one of which is std::int64_t.
  if (const auto* p = std::any_cast<long>(&value)) {
    return newInt(*p);
  }
  if (const auto* p = std::any_cast<long long>(&value)) {
    return newInt(*p);
  }
  if (const auto* p = std::any_cast<float>(&value)) {
    return newFloat(*p);
  }
  if (const auto* p = std::any_cast<double>(&value)) {
    return newDouble(*p);
  }
  if (const auto* p = std::any_cast<std::string>(&value)) {
    return newText(p->c_str());
  }
  if (const auto* p = std::any_cast<const char*>(&value)) {
    return newText(*p);
  }
  if (const auto* p = std::any_cast<char*>(&value)) {
    return newText(*p);
  }
  if (const auto* p = std::any_cast<std::string_view>(&value)) {
    return newText(*p);
  }
  return nullptr;
}

// The encoder's reference goes once the map holds one of its own [C19].
void storeEncoded(CoreHandle map, const char* key, CoreHandle encoded) {
  quarn_varmap_set(map, key, encoded);
  quarn_handle_release(encoded);
}

// The spellings of one parameter that remove_cvref maps to T. (A top-level const on a
// parameter is not part of a function type.)
template <class T>
using ParameterSpellings = TypeList<T, T&, const T&, T&&, const T&&>;

// Visits std::function<void(Q..., S...)> for every spelling S of each remaining parameter.
template <class Chosen, class... Rest>
struct FunctionSpellings;
template <class... Q>
struct FunctionSpellings<TypeList<Q...>> {
  template <class Visit>
  static void each(Visit& visit) {
    visit.template operator()<std::function<void(Q...)>>();
  }
};
template <class... Q, class T, class... Rest>
struct FunctionSpellings<TypeList<Q...>, T, Rest...> {
  template <class Visit>
  static void each(Visit& visit) {
    eachOf(visit, ParameterSpellings<T>{});
  }
  template <class Visit, class... S>
  static void eachOf(Visit& visit, TypeList<S...>) {
    (FunctionSpellings<TypeList<Q..., S>, Rest...>::each(visit), ...);
  }
};

template <class Visit, class... P>
void visitSpellingsOf(Visit& visit, TypeList<P...>) {
  FunctionSpellings<TypeList<>, P...>::each(visit);
}

using HeldCallableStore = void (*)(CoreHandle map, const char* key, const Any& value);

// A std::function held in an Any, run through a plain function that knows its exact type:
// one callable type per shape, so the callback classes' closures are instantiated nine times,
// not once per spelling.
template <class... C>
struct HeldCallable {
  Any held;
  void (*run)(const Any& held, C&... args);
  void operator()(C... args) const { run(held, args...); }
};

template <class F, class... P>
void runHeld(const Any& held, std::remove_cvref_t<P>&... args) {
  (*std::any_cast<F>(&held))(static_cast<P&&>(args)...);
}

template <class F>
struct HeldStore;
template <class... P>
struct HeldStore<std::function<void(P...)>> {
  using F = std::function<void(P...)>;
  static void store(CoreHandle map, const char* key, const Any& value) {
    if (!*std::any_cast<F>(&value)) {
      refuseEmptyCallable();
    }
    storeCallable(map, key, HeldCallable<std::remove_cvref_t<P>...>{value, &runHeld<F, P...>});
  }
};

// Every std::function spelling of the accepted shapes, by type, built once from the list
// that the compile-time rule reads. Never destroyed: a store may run during static teardown.
const std::unordered_map<std::type_index, HeldCallableStore>& heldCallableStores() {
  using Stores = std::unordered_map<std::type_index, HeldCallableStore>;
  static const Stores* const stores = [] {
    auto* table = new Stores();
    auto add = [table]<class F>() {
      static_assert(CallSignature<F>::shape != CallableShape::unsupported);
      table->emplace(typeid(F), &HeldStore<F>::store);
    };
    [&]<class... Lists>(TypeList<Lists...>) {
      (visitSpellingsOf(add, Lists{}), ...);
    }(AcceptedParameters{});
    // The other spelling of the 64-bit signed integer (std::int64_t is one of the two).
    visitSpellingsOf(
        add, TypeList<std::conditional_t<std::is_same_v<std::int64_t, long>, long long, long>>{});
    return table;
  }();
  return *stores;
}

}  // namespace

void storeInt(CoreHandle map, const char* key, std::int64_t value) {
  storeEncoded(map, key, newInt(value));
}
void storeFloat(CoreHandle map, const char* key, float value) {
  storeEncoded(map, key, newFloat(value));
}
void storeDouble(CoreHandle map, const char* key, double value) {
  storeEncoded(map, key, newDouble(value));
}
void storeText(CoreHandle map, const char* key, const char* text) {
  storeEncoded(map, key, newText(text));
}
void storeText(CoreHandle map, const char* key, std::string_view text) {
  storeEncoded(map, key, newText(text));
}

// A wrapper around a null handle is a null object, like a null std::shared_ptr.
void storeObject(CoreHandle map, const char* key, const QuarnObject* object) {
  if (object != nullptr && object->cppHandle() != nullptr) {
    quarn_varmap_set(map, key, object->cppHandle());
  } else {
    quarn_varmap_remove(map, key);
  }
}

void storeAny(CoreHandle map, const char* key, const Any& value) {
  // Inside an Any, nullptr and std::nullopt mean none as they do stored directly.
  if (!value.has_value() || value.type() == typeid(std::nullptr_t) ||
      value.type() == typeid(std::nullopt_t)) {
    quarn_varmap_remove(map, key);
    return;
  }
  const QuarnObject* object = nullptr;
  if (QuarnObjectRegistry::shared().holdsObject(value, object)) {
    storeObject(map, key, object);
    return;
  }
  if (CoreHandle const encoded = newPrimitive(value)) {
    storeEncoded(map, key, encoded);
    return;
  }
  const auto& stores = heldCallableStores();
  if (auto const found = stores.find(value.type()); found != stores.end()) {
    found->second(map, key, value);
    return;
  }
  cannotEncode(value);
}

ArgumentHandle encodeInt(std::int64_t value) { return ArgumentHandle::encoded(newInt(value)); }
ArgumentHandle encodeFloat(float value) { return ArgumentHandle::encoded(newFloat(value)); }
ArgumentHandle encodeDouble(double value) { return ArgumentHandle::encoded(newDouble(value)); }
ArgumentHandle encodeText(const char* text) { return ArgumentHandle::encoded(newText(text)); }
ArgumentHandle encodeText(std::string_view text) { return ArgumentHandle::encoded(newText(text)); }

ArgumentHandle encodeObject(const QuarnObject* object) {
  if (object == nullptr || object->cppHandle() == nullptr) {
    fatalError("Cannot encode a null QuarnObject");
  }
  return ArgumentHandle::borrowed(object->cppHandle());
}

ArgumentHandle encodeAny(const Any& value) {
  const QuarnObject* object = nullptr;
  if (QuarnObjectRegistry::shared().holdsObject(value, object)) {
    return encodeObject(object);
  }
  if (CoreHandle const encoded = newPrimitive(value)) {
    return ArgumentHandle::encoded(encoded);
  }
  cannotEncode(value);
}

void adapterMismatch(const char* expected, const Any& value) {
  warning(std::string("Warning: callable taking ") + expected + " was given " + kindName(value) +
          "; not run");
}

}  // namespace quarn::detail
