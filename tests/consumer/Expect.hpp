// SPDX-License-Identifier: MIT
#pragma once

// The consumer programs' one check: a failed one prints what it checked and is counted.

#include <iostream>
#include <string_view>

namespace {

int failedChecks = 0;

void expect(bool ok, std::string_view what) {
  if (!ok) {
    std::cout << "  failed: " << what << '\n';
    ++failedChecks;
  }
}

}  // namespace
