// SPDX-License-Identifier: MIT
// The version a program reads from the headers and the one the library reports.

#include <QuarnCore/Version.hpp>

#include <gtest/gtest.h>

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

}  // namespace
