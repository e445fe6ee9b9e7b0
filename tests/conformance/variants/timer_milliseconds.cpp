// SPDX-License-Identifier: MIT
// expect: C34
// Faulty: a timer reports milliseconds.
#include "Next.hpp"

float quarn_timer_secs_since_start(CoreHandle timer) {
  static const auto ours = NEXT(quarn_timer_secs_since_start);
  return ours(timer) * 1000.0f;
}
