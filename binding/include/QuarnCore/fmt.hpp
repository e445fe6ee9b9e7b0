// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// {fmt} formatters of the classes that have operator<<: `fmt::format("{}", *v)` gives the
/// text `std::cout << *v` writes. Only for programs that use {fmt}: the library itself
/// neither includes nor links it. Any format spec but the empty one is an error, at compile
/// time for a checked format string.

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>
#include <QuarnCore/detail/DescriptionFormatter.hpp>

#include <fmt/format.h>

// Left out of the API reference, which does not know fmt's namespace; the file comment says
// what they are.
/// \cond
/// Formats a vec3 as operator<< does.
template <>
struct fmt::formatter<quarn::vec3> : quarn::detail::DescriptionFormatter<fmt::format_error> {};
/// Formats a vec4 as operator<< does.
template <>
struct fmt::formatter<quarn::vec4> : quarn::detail::DescriptionFormatter<fmt::format_error> {};
/// Formats a mat4 as operator<< does.
template <>
struct fmt::formatter<quarn::mat4> : quarn::detail::DescriptionFormatter<fmt::format_error> {};
/// Formats a Timer as operator<< does.
template <>
struct fmt::formatter<quarn::Timer> : quarn::detail::DescriptionFormatter<fmt::format_error> {};
/// Formats a VarMap as operator<< does.
template <>
struct fmt::formatter<quarn::VarMap> : quarn::detail::DescriptionFormatter<fmt::format_error> {};
/// \endcond
