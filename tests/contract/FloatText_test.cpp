// SPDX-License-Identifier: MIT
#include "FloatText.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

using quarn::detail::appendFloatText;
using quarn::detail::floatText;

// Pins down the text form of a float: fixed examples cover notation, signs and special values, one
// case checks that appending keeps existing text, and a sweep over bit patterns checks that text
// converts back to the same float.
TEST(FloatText, WritesTheShortestDecimalWithAPointInPlainNotation) {
  using limits = std::numeric_limits<float>;
  struct Case {
    float value;
    const char* text;
  } const cases[] = {
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {0.1f, "0.1"},
      {2.0f, "2.0"},
      {1.5f, "1.5"},
      {-1.0f, "-1.0"},
      {100.0f, "100.0"},
      {123456789.0f, "123456790.0"},  // the shortest digits, not the exact 123456792
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e+16"},
      {0.0001f, "0.0001"},
      {-0.00012345f, "-0.00012345"},
      {0.00001f, "1e-05"},
      {limits::denorm_min(), "1e-45"},
      {limits::max(), "3.4028235e+38"},
      {-limits::max(), "-3.4028235e+38"},
      {limits::infinity(), "inf"},
      {-limits::infinity(), "-inf"},
      {limits::quiet_NaN(), "nan"},
      {-limits::quiet_NaN(), "nan"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floatText(c.value), c.text)
        << "for the float with bits " << std::hex << std::bit_cast<std::uint32_t>(c.value);
  }
}

TEST(FloatText, AppendsToWhatIsThere) {
  std::string text = "x: ";
  appendFloatText(text, 0.25f);
  EXPECT_EQ(text, "x: 0.25");
}

TEST(FloatText, EveryFiniteTextReadsBackToTheSameFloat) {
  // Bit patterns spread over every exponent, both signs, subnormals included.
  for (std::uint32_t bits = 0; bits < 0xFF000000u; bits += 0x00F0F0F1u) {
    // The outer loop cannot wrap: at most 0xFEFFFFFF + 0x00F0F0F1 = 0xFFF0F0F0, which still fits
    // in 32 bits and ends it.
    for (std::uint32_t sign : {0u, 0x80000000u}) {
      const float value = std::bit_cast<float>((bits & 0x7FFFFFFFu) | sign);
      // Patterns with all exponent bits set are infinities and NaNs, which have no finite text to
      // read back.
      if (!std::isfinite(value)) {
        continue;
      }
      const std::string text = floatText(value);
      // Bits are compared because -0.0 == 0.0 holds for floats, so a lost sign would go unnoticed.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)),
                std::bit_cast<std::uint32_t>(value))
          << text;
      // Exponent form may lack a point, as in 1e-05, so the point rule covers plain notation only.
      if (text.find('e') == std::string::npos) {
        EXPECT_NE(text.find('.'), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << text;
      }
    }
  }
}
