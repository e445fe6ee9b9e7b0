// SPDX-License-Identifier: MIT
// Whether the compiler has libc++ with std::format.
#include <format>
std::format_parse_context* probe;
