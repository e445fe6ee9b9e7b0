// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// std::format formatters of the classes that have operator<<: `std::format("{}", *v)` gives
/// the text `std::cout << *v` writes, where the standard library has std::format (libstdc++
/// 12 has none; libc++ 16 has it with -fexperimental-library). Elsewhere this header
/// declares nothing. Any format specifier but the empty one fails to compile.

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>
#include <QuarnCore/detail/DescriptionFormatter.hpp>

#if __has_include(<format>)
#include <format>
// libc++ 16 ships <format> but declares its contents only with -fexperimental-library,
// and defines no __cpp_lib_format either way.
#if defined(__cpp_lib_format) ||                                                                   \
    (defined(_LIBCPP_VERSION) && !defined(_LIBCPP_HAS_NO_INCOMPLETE_FORMAT))
/// Whether this header declares the std::formatter specialisations.
#define QUARN_HAS_STD_FORMAT 1

/// Formats vec3, vec4, mat4, Timer and VarMap as their operator<< does.
template <quarn::detail::Described T>
struct std::formatter<T> : quarn::detail::DescriptionFormatter<std::format_error> {};
#endif
#endif
