// SPDX-License-Identifier: MIT
#pragma once

// Reading a core value back as what it is: the library functions behind QuarnObject::as and
// VarMap::getAs, and the trait that picks the result for each type.

#include <QuarnCore/Export.hpp>

#include <quarn_core.h>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace quarn {

class QuarnObject;

namespace detail {

class SwiftCallbackInvocable;

/// False, for a static_assert that fires only where a template is instantiated.
template <class T>
inline constexpr bool alwaysFalse = false;

/// Whether T is a C++ spelling of the 64-bit signed integer (`long` and `long long` on
/// Linux; std::int64_t is one of them). They are one kind: nothing is converted.
template <class T>
inline constexpr bool isInt64Spelling =
    // sizeof of the named types, not of T: T may be a function type (a function stored by name).
    (std::is_same_v<T, long> && sizeof(long) == 8) ||
    (std::is_same_v<T, long long> && sizeof(long long) == 8);

/// T, with every spelling of the 64-bit signed integer written std::int64_t.
template <class T>
using Canonical = std::conditional_t<isInt64Spelling<T>, std::int64_t, T>;

// The value as its kind by the decode order (int, float, double, string, object): the tries
// before that kind fail and its own succeeds, as a callable taking Any would receive it,
// whatever values the core's decoders accept. Nothing when the value is of another kind. The
// handle stays the caller's.
QUARN_API std::optional<std::int64_t> readInt(CoreHandle value);
QUARN_API std::optional<float> readFloat(CoreHandle value);
QUARN_API std::optional<double> readDouble(CoreHandle value);
QUARN_API std::optional<std::string> readString(CoreHandle value);
/// What a callable taking Any receives for the value (an object through the registry, with
/// a reference of its own).
QUARN_API std::any decodeValue(CoreHandle value);
/// A wrapper of `wrapperClass` around the object, with a reference of its own, when it
/// decodes as no number or string and the core's type name is the one that class is
/// registered under; else null.
QUARN_API std::shared_ptr<QuarnObject> wrapAs(CoreHandle object,
                                              const std::type_info& wrapperClass);

template <class T>
inline constexpr bool isCallbackClass = std::is_base_of_v<SwiftCallbackInvocable, T>;

template <class T>
inline constexpr bool isWrapperClass =
    std::is_base_of_v<QuarnObject, T> && !std::is_same_v<T, QuarnObject> && !std::is_const_v<T> &&
    !isCallbackClass<T>;

/// How a value reads back as T (`handle` stays the caller's).
template <class T>
auto readBack(CoreHandle handle) {
  if constexpr (isInt64Spelling<T>) {
    std::optional<std::int64_t> const value = readInt(handle);
    return value ? std::optional<T>(*value) : std::optional<T>();
  } else if constexpr (std::is_same_v<T, float>) {
    return readFloat(handle);
  } else if constexpr (std::is_same_v<T, double>) {
    return readDouble(handle);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return readString(handle);
  } else if constexpr (std::is_same_v<T, std::any>) {
    return decodeValue(handle);
  } else if constexpr (isWrapperClass<T>) {
    return std::static_pointer_cast<T>(wrapAs(handle, typeid(T)));
  } else if constexpr (isCallbackClass<T>) {
    // A value never decodes as a callback class (a callable taking Any receives a plain
    // QuarnObject for one), and a read gives what that callable would receive.
    static_assert(alwaysFalse<T>,
                  "A callback object does not read back as its class: a stored callable reads "
                  "back as a plain QuarnObject (getAs<QuarnObject>), as a callable taking Any "
                  "receives it; keep the std::shared_ptr that create() returned to hold the "
                  "callback object itself");
    return 0;
  } else {
    static_assert(alwaysFalse<T>,
                  "A value reads back as std::int64_t, float, double, std::string, quarn::Any or a "
                  "wrapper class (vec3, vec4, mat4, Timer, VarMap); long and long long are "
                  "std::int64_t's kind");
    return 0;
  }
}

}  // namespace detail
}  // namespace quarn
