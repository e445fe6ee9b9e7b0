// SPDX-License-Identifier: MIT
#include "FloatText.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace quarn::detail {
namespace {

// Writes a float as text by letting std::to_chars choose the digits in scientific form, then
// moving the decimal point by hand when the exponent lies within these two inclusive bounds. Text
// is appended to the caller's string, and floatText starts from an empty one.
constexpr int kLowestPlainExponent = -4;
constexpr int kHighestPlainExponent = 15;

}  // namespace

void appendFloatText(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "nan";  // to_chars would also write "-nan"; the sign of a NaN carries nothing
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }

  // Shortest round-trip digits, e.g. "-1.2345679e+08"; 32 bytes hold any float.
  char buffer[32];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) {
    out += "nan";  // cannot happen with this buffer size
    return;
  }
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = scientific.find('e');
  int exponent = 0;
  // std::from_chars rejects a leading '+', so it is skipped; otherwise "1e+08" would leave the
  // exponent at 0 and print as 1.0.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);
  if (exponent < kLowestPlainExponent || exponent > kHighestPlainExponent) {
    out += scientific;
    return;
  }

  std::string_view mantissa = scientific.substr(0, e);
  // The sign goes out first so that padding zeros follow it; -0.0 keeps its sign here.
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // The significant digits without the point: "12345679".
  std::string digits;
  digits.reserve(mantissa.size());
  for (char c : mantissa) {
    if (c != '.') {
      digits += c;
    }
  }

  // 0.00123 arrives as "1.23e-03": two zeros, then "123", give "0.00123".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // 123456790 has 8 digits for 9 integer places, so one zero is added before ".0"; 12.5 has 3
  // digits for 2 places and is split instead.
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, integerDigits);
    out += '.';
    out.append(digits, integerDigits);
  }
}

std::string floatText(float value) {
  std::string text;
  appendFloatText(text, value);
  return text;
}

}  // namespace quarn::detail
