// SPDX-License-Identifier: MIT
#include <QuarnCore/detail/ValueKinds.hpp>

#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/detail/CallableStore.hpp>

#include "Diagnostics.hpp"
#include "Fork.hpp"
#include "ObjectRegistry.hpp"
#include "OneTime.hpp"
#include "OptionalCore.hpp"
#include "TypeName.hpp"

#include <quarn_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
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
template <class... K>
std::string kindName(const Any& value, TypeList<K...>) {
  const std::type_info& type = value.type();
  const char* name = nullptr;
  static_cast<void>(((type == typeid(typename K::Type) && (name = K::kName) != nullptr) || ...));
  if (name != nullptr) return name;
  if (!value.has_value()) return "no value";
  return shortTypeName(type);
}

template <class Kind, class... S>
CoreHandle encodeSpelling(const Any& value, TypeList<S...>) {
  CoreHandle encoded = nullptr;
  static_cast<void>(((std::any_cast<S>(&value) != nullptr
                          ? (encoded = Kind::encode(*std::any_cast<S>(&value)), true)
                          : false) ||
                     ...));
  return encoded;
}
/// A new core value for a number or text inside `value`; null for any other kind.
template <class... K>
CoreHandle newPrimitive(const Any& value, TypeList<K...>) {
  CoreHandle encoded = nullptr;
  static_cast<void>(
      (((encoded = encodeSpelling<K>(value, typename K::Spellings{})) != nullptr) || ...));
  return encoded;
}
CoreHandle newPrimitive(const Any& value) { return newPrimitive(value, ValueKinds{}); }

// The text is copied at once [C29].
template <class Kind>
bool decodedAs(CoreHandle value, Any& decoded) {
  if constexpr (std::is_same_v<Kind, ObjectKind>) {
    decoded = QuarnObjectRegistry::shared().wrap(value);
    return true;
  } else {
    typename Kind::Type typed{};
    if (!Kind::decode(value, typed)) {
      return false;
    }
    decoded = std::move(typed);
    return true;
  }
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

template <class Kind, class S, class Visit>
void addIfOtherSpelling([[maybe_unused]] Visit& visit) {
  if constexpr (std::is_arithmetic_v<S> && !std::is_same_v<S, typename Kind::Type>) {
    visitSpellingsOf(visit, TypeList<S>{});
  }
}
template <class Kind, class Visit, class... S>
void addOtherSpellings(Visit& visit, TypeList<S...>) {
  (addIfOtherSpelling<Kind, S>(visit), ...);
}

using HeldCallableStore = void (*)(CoreHandle map, const char* key, const Any& value);

// A std::function held in an Any, run through a plain function that knows its exact type:
// one callable type per shape, so the callback classes' closures are instantiated once per
// shape, not once per spelling.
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

using HeldCallableStores = std::unordered_map<std::type_index, HeldCallableStore>;

// Never destroyed: a store may run during static teardown. Built on first use, under a lock
// the fork handler takes (OneTime.hpp).
constinit internal::OneTime<const HeldCallableStores> stores;

void lockStoresForFork() noexcept { stores.lock_for_fork(); }
void unlockStoresAfterFork() noexcept { stores.unlock_after_fork(); }

// Every std::function spelling of the accepted shapes, by type, built once from the list
// that the compile-time rule reads.
const HeldCallableStores& heldCallableStores() {
  return stores.get([]() -> const HeldCallableStores* {
    auto* table = new HeldCallableStores();
    auto add = [table]<class F>() {
      static_assert(CallSignature<F>::kShape != CallableShape::unsupported);
      table->emplace(typeid(F), &HeldStore<F>::store);
    };
    [&]<class... Lists>(TypeList<Lists...>) {
      (visitSpellingsOf(add, Lists{}), ...);
    }(AcceptedParameters{});
    // The other spellings of each number's type (long long beside std::int64_t).
    [&]<class... K>(TypeList<K...>) {
      (addOtherSpellings<K>(add, typename K::Spellings{}), ...);
    }(ValueKinds{});
    return table;
  });
}

// Gives the map `owned`, a reference of the caller's, through the set that takes it over
// [C39], which says whether it stored; std::bad_alloc, the reference given back and the map as
// it was, when the core could not. A null key is the core's to refuse.
void storeTaking(CoreHandle map, const char* key, CoreHandle owned) {
  quarn_status const status =
      optionalCore.setTaking(map, key, key != nullptr ? std::strlen(key) : 0, owned);
  if (status == QUARN_STATUS_OK) {
    return;
  }
  quarn_handle_release(owned);
  if (status == QUARN_STATUS_OUT_OF_MEMORY) {
    throw std::bad_alloc();
  }
}

}  // namespace

// A set that fails leaves the map as it was and says so only by the last error, which only
// failing calls set [C16]: a thread with none after the call, or the same text as before and
// the key in the map, stored it. With a map's handle, a key and a value, only memory can
// fail it; a null key is the core's to refuse.
void storeHandle(CoreHandle map, const char* key, CoreHandle value) {
  if (optionalCore.setTaking != nullptr) {
    storeTaking(map, key, quarn_handle_retain(value));  // the map's own [C12]
    return;
  }
  const char* const before = quarn_get_last_error();
  quarn_varmap_set(map, key, value);
  if (key == nullptr) {
    return;
  }
  const char* const after = quarn_get_last_error();
  if (after == nullptr || (after == before && quarn_varmap_contains(map, key) != 0)) {
    return;
  }
  throw std::bad_alloc();
}

// The encoder's reference goes once the map holds one of its own [C19], or could not.
void storeEncoded(CoreHandle map, const char* key, CoreHandle encoded) {
  if (optionalCore.setTaking != nullptr) {
    storeTaking(map, key, encoded);
    return;
  }
  ReleaseUnlessOwned const release(encoded);
  storeHandle(map, key, encoded);
}
const fork::Step fork::kCallableStoresStep =
    fork::step(lockStoresForFork, unlockStoresAfterFork, unlockStoresAfterFork);

void refuseInteger(std::int64_t value) noexcept {
  fatalError("Cannot encode integer " + std::to_string(value) +
             " - outside the core's signed 32-bit range");
}
void refuseNullText() noexcept { fatalError("Cannot encode a null const char* text"); }

// A wrapper around a null handle is a null object, like a null std::shared_ptr.
void storeObject(CoreHandle map, const char* key, const QuarnObject* object) {
  if (object != nullptr && object->cppHandle() != nullptr) {
    storeHandle(map, key, object->cppHandle());
  } else {
    quarn_varmap_remove(map, key);
  }
}

void storeAny(CoreHandle map, const char* key, const Any& value) {
  // Inside an Any, nullptr and std::nullopt mean none as they do stored directly.
  bool const none = [&value]<class... N>(TypeList<N...>) {
    return !value.has_value() || ((value.type() == typeid(N)) || ...);
  }(NoneSpellings{});
  if (none) {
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

// What 0.3.0's headers call, kept for the programs built against them; today's headers reach
// the rows themselves.
QUARN_API void storeInt(CoreHandle map, const char* key, std::int64_t value);
QUARN_API void storeFloat(CoreHandle map, const char* key, float value);
QUARN_API void storeDouble(CoreHandle map, const char* key, double value);
QUARN_API void storeText(CoreHandle map, const char* key, const char* text);
QUARN_API void storeText(CoreHandle map, const char* key, std::string_view text);
QUARN_API ArgumentHandle encodeInt(std::int64_t value);
QUARN_API ArgumentHandle encodeFloat(float value);
QUARN_API ArgumentHandle encodeDouble(double value);
QUARN_API ArgumentHandle encodeText(const char* text);
QUARN_API ArgumentHandle encodeText(std::string_view text);
QUARN_API std::optional<std::int64_t> readInt(CoreHandle value);
QUARN_API std::optional<float> readFloat(CoreHandle value);
QUARN_API std::optional<double> readDouble(CoreHandle value);
QUARN_API std::optional<std::string> readString(CoreHandle value);

void storeInt(CoreHandle map, const char* key, std::int64_t value) {
  storeValue<Int64Kind>(map, key, value);
}
void storeFloat(CoreHandle map, const char* key, float value) {
  storeValue<Float32Kind>(map, key, value);
}
void storeDouble(CoreHandle map, const char* key, double value) {
  storeValue<Float64Kind>(map, key, value);
}
void storeText(CoreHandle map, const char* key, const char* text) {
  storeValue<TextKind>(map, key, text);
}
void storeText(CoreHandle map, const char* key, std::string_view text) {
  storeValue<TextKind>(map, key, text);
}
ArgumentHandle encodeInt(std::int64_t value) { return encodeValue<Int64Kind>(value); }
ArgumentHandle encodeFloat(float value) { return encodeValue<Float32Kind>(value); }
ArgumentHandle encodeDouble(double value) { return encodeValue<Float64Kind>(value); }
ArgumentHandle encodeText(const char* text) { return encodeValue<TextKind>(text); }
ArgumentHandle encodeText(std::string_view text) { return encodeValue<TextKind>(text); }
std::optional<std::int64_t> readInt(CoreHandle value) { return readBack<std::int64_t>(value); }
std::optional<float> readFloat(CoreHandle value) { return readBack<float>(value); }
std::optional<double> readDouble(CoreHandle value) { return readBack<double>(value); }
std::optional<std::string> readString(CoreHandle value) { return readBack<std::string>(value); }

void adapterMismatch(const char* expected, const Any& value) {
  warning(std::string("Warning: callable taking ") + expected + " was given " +
          kindName(value, ValueKinds{}) + "; not run");
}

// The handle is never null here and stays the caller's. The first kind the core decodes it
// as decides, else a wrapper object chosen by the registry, which is what an object that is
// no encoded value reaches [C30].
Any decodeValue(CoreHandle value) {
  Any decoded;
  [&]<class... K>(TypeList<K...>) {
    static_cast<void>((decodedAs<K>(value, decoded) || ...));
  }(ValueKinds{});
  return decoded;
}

std::shared_ptr<QuarnObject> wrapAs(CoreHandle object, const std::type_info& wrapperClass) {
  if (decodesBefore<ObjectKind>(object)) {
    return nullptr;
  }
  return QuarnObjectRegistry::shared().wrapAs(object, wrapperClass);
}

}  // namespace quarn::detail
