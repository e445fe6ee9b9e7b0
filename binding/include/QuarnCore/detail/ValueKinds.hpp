// SPDX-License-Identifier: MIT
#pragma once

// How a value of a C++ type is stored in a map or passed to a callable, decided at compile
// time. Internal to the library's headers.

#include <QuarnCore/detail/CallableTraits.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarn::detail {

template <class T>
struct IsObjectPointer : std::false_type {};
template <class U>
struct IsObjectPointer<std::shared_ptr<U>> : std::is_base_of<QuarnObject, U> {};

/// How a value of type T (const and references removed) is handled, decided at compile
/// time; values inside an Any are classified when they arrive.
enum class ValueKind {
  any,
  none,
  object,
  int64,
  float32,
  float64,
  text,
  callable,
  unknownClass,
  unsupported
};

/// An integer type other than the 64-bit signed integer (32-bit, narrower, unsigned, bool,
/// character types): no kind of value matches them, and nothing is converted.
template <class T>
inline constexpr bool isOtherInteger = std::is_integral_v<T> && !isInt64Spelling<T>;

/// Instantiated for such a type T, which the compiler then names in the error.
template <class T>
struct NotThe64BitSignedInteger {
  static_assert(alwaysFalse<T>,
                "VarMap values and invokeNamedCallback arguments that are integers must be the "
                "64-bit signed integer (std::int64_t, long, long long): write std::int64_t{42} or "
                "42L; a 32-bit, narrower or unsigned integer, bool or a character is converted "
                "by nobody");
};

template <class T>
constexpr ValueKind valueKindOf() {
  if constexpr (std::is_same_v<T, Any>) {
    return ValueKind::any;
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return ValueKind::none;
  } else if constexpr (IsObjectPointer<T>::value) {
    return ValueKind::object;
  } else if constexpr (isInt64Spelling<T>) {
    return ValueKind::int64;
  } else if constexpr (std::is_same_v<T, float>) {
    return ValueKind::float32;
  } else if constexpr (std::is_same_v<T, double>) {
    return ValueKind::float64;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                       (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>)) {
    return ValueKind::text;
  } else if constexpr (CallSignature<std::decay_t<T>>::known) {
    return ValueKind::callable;
  } else if constexpr (std::is_class_v<T>) {
    return ValueKind::unknownClass;
  } else {
    return ValueKind::unsupported;
  }
}

// The text of a string value as the store and encode functions take it: a `const char*` or
// std::string passes its own text (the core reads up to the first NUL, so c_str() already is
// the text cut there); a std::string_view is copied by the library.
inline const char* textOf(const char* text) noexcept { return text; }
inline const char* textOf(const std::string& text) noexcept { return text.c_str(); }
inline std::string_view textOf(std::string_view text) noexcept { return text; }

}  // namespace quarn::detail
