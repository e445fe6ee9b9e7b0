// SPDX-License-Identifier: MIT
// The size of the long tables (the fork tables' forks, the destructor rounds' threads). The test
// (QUARN_TEST_DIVIDED_BY=10), so that the README's test command is quick; CI's default build
// runs them whole once (the full test preset), as does a test binary run by hand.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

/// `full` divided by QUARN_TEST_DIVIDED_BY (unset or empty: 1), at least 1. Anything but a
/// positive integer there throws, failing the test instead of running it at some other size.
inline int scaled_count(int full) {
  const char* text = std::getenv("QUARN_TEST_DIVIDED_BY");
  if (text == nullptr || *text == '\0') return full;
  char* end = nullptr;
  const long divisor = std::strtol(text, &end, 10);
  if (*end != '\0' || divisor < 1) {
    throw std::invalid_argument(std::string("QUARN_TEST_DIVIDED_BY is not a positive integer: ") +
                                text);
  }
  return full / divisor > 0 ? static_cast<int>(full / divisor) : 1;
}
