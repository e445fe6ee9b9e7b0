// SPDX-License-Identifier: MIT
#pragma once

// The text form of a 32-bit float used by every description() of the library.
//
// The digits are the shortest decimal that reads back to the same float (std::to_chars).
// When that decimal's exponent is in [-4, 15], i.e. 1e-4 <= |value| < 1e16, it is written
// in plain notation with at least one digit after the point: 1.0, 0.5, -0.0, 0.0001,
// 123456790.0 (the shortest digits, padded with zeros, not the float's exact value).
// Outside that range it is written in scientific notation as std::to_chars writes it:
// 1e-05, 1e-45, 3.4028235e+38. Infinities are "inf" and "-inf"; every NaN is "nan".

#include <string>

namespace quarn::detail {

/// Appends the text form of `value` to `out`.
void appendFloatText(std::string& out, float value);

/// The text form of `value`.
std::string floatText(float value);

}  // namespace quarn::detail
