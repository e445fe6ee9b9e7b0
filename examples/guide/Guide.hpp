// SPDX-License-Identifier: MIT
#pragma once

// What the guide programs share. EXPECT(condition) states what the program's page says
// holds; a condition that does not hold is reported on stderr, and guide::exitStatus() then
// makes main fail.

#include <cstdio>

namespace guide {

inline int failures = 0;

inline void expect(bool holds, const char* condition, int line) {
  if (!holds) {
    std::fprintf(stderr, "line %d: expected %s\n", line, condition);
    ++failures;
  }
}

inline int exitStatus() { return failures == 0 ? 0 : 1; }

}  // namespace guide

#define EXPECT(...) guide::expect(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__, __LINE__)
