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
inline constexpr bool isWrapperClass =
    std::is_base_of_v<QuarnObject, T> && !std::is_same_v<T, QuarnObject> && !std::is_const_v<T>;

template <class T>
inline constexpr bool kNeverReadBack = false;

/// How a value reads back as T (`handle` stays the caller's).
template <class T>
auto readBack(CoreHandle handle) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return readInt(handle);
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
  } else {
    static_assert(kNeverReadBack<T>,
                  "A value reads back as std::int64_t, float, double, std::string, quarn::Any or a "
                  "wrapper class (vec3, vec4, mat4, Timer, VarMap)");
    return 0;
  }
}

}  // namespace detail
}  // namespace quarn
