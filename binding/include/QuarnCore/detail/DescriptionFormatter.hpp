// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// What the formatters of fmt.hpp and format.hpp share.

#include <algorithm>
#include <string>
#include <type_traits>

namespace quarn {
class QuarnObject;
}

namespace quarn::detail {

/// The wrapper classes with description(), which their operator<< writes: vec3, vec4, mat4,
/// Timer and VarMap.
template <class T>
concept Described =
    std::is_base_of_v<QuarnObject, T> && requires(const T& object) { object.description(); };

/// A formatter of a class with description(): the text operator<< writes, and no format specifier
/// (any other makes the format string ill-formed, so a checked one fails to compile).
/// `Error` is the formatting library's exception type.
template <class Error>
struct DescriptionFormatter {
  /// Accepts only the empty specifier, "{}".
  template <class ParseContext>
  constexpr auto parse(ParseContext& context) {
    auto it = context.begin();
    if (it != context.end() && *it != '}') {
      throw Error("QuarnCore objects take no format specifier: use {}");
    }
    return it;
  }

  /// Writes object.description().
  template <class T, class FormatContext>
  auto format(const T& object, FormatContext& context) const {
    const std::string text = object.description();
    return std::copy(text.begin(), text.end(), context.out());
  }
};

}  // namespace quarn::detail
