// SPDX-License-Identifier: MIT
// The version a program reads from the headers and the one the library reports.

#include <QuarnCore/Version.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(Version, TheLibraryReportsTheVersionItsHeadersSpell) {
  // Usable in the preprocessor, for code that must build against several versions.
#if !(QUARN_VERSION_MAJOR >= 0 && QUARN_VERSION_MINOR >= 0 && QUARN_VERSION_PATCH >= 0)
#error "the version macros are not numbers"
#endif
  const std::string spelled = std::to_string(QUARN_VERSION_MAJOR) + "." +
                              std::to_string(QUARN_VERSION_MINOR) + "." +
                              std::to_string(QUARN_VERSION_PATCH);
  EXPECT_EQ(spelled, QUARN_VERSION_STRING);
  EXPECT_STREQ(quarn::version(), QUARN_VERSION_STRING);
}

// One number that #if compares: 0.3.0 is 300, 1.2.3 is 10203.
TEST(Version, TheIntegerVersionEncodesTheSpelledOne) {
#ifndef QUARN_VERSION
#error "QUARN_VERSION is not defined"
#elif QUARN_VERSION != QUARN_VERSION_MAJOR * 10000 + QUARN_VERSION_MINOR * 100 + QUARN_VERSION_PATCH
#error "QUARN_VERSION is not the version as one number"
#endif
  std::istringstream spelled(QUARN_VERSION_STRING);
  int major = -1, minor = -1, patch = -1;
  char dot1 = 0, dot2 = 0;
  spelled >> major >> dot1 >> minor >> dot2 >> patch;
  ASSERT_TRUE(spelled.eof() && dot1 == '.' && dot2 == '.') << QUARN_VERSION_STRING;
  ASSERT_LT(minor, 100);
  ASSERT_LT(patch, 100);
  EXPECT_EQ(QUARN_VERSION, major * 10000 + minor * 100 + patch);
}

}  // namespace
