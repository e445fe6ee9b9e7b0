// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// {fmt} formatters of the classes that have operator<<: `fmt::format("{}", *v)` gives the
/// text `std::cout << *v` writes. Only for programs that use {fmt}: the library itself
/// neither includes nor links it. Any format specifier but the empty one is an error, at compile
/// time for a checked format string.

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>
#include <QuarnCore/detail/DescriptionFormatter.hpp>

#include <fmt/format.h>

// Left out of the API reference, which does not know fmt's namespace; the file comment says
// what it is.
/// \cond
template <quarn::detail::Described T>
struct fmt::formatter<T> : quarn::detail::DescriptionFormatter<fmt::format_error> {};
/// \endcond
