// SPDX-License-Identifier: MIT
// The formatters take no format specifier: fmt checks the format string at compile time, and the
// formatter's parse() refuses the specifier there.
// needs: fmt
// expect: DescriptionFormatter.hpp:[0-9:]+ .*(throw-expression|subexpression not valid)
#include <QuarnCore/fmt.hpp>

#include <string>

std::string misuse(const quarn::vec3& v) { return fmt::format("{:>12}", v); }
