// SPDX-License-Identifier: MIT
// expect: C1 C5 C12 C15 C19 C22 C24 C27 C30
// Faulty: every timer is also kept in a list of the core's, whose reference nothing gives
// back, so a new timer comes with two references and its last release frees nothing.
#include "Next.hpp"

#include <mutex>
#include <vector>

CoreHandle quarn_timer_create(void) {
  static const auto ours = NEXT(quarn_timer_create);
  static std::mutex lock;
  static std::vector<CoreHandle> timers;
  CoreHandle timer = ours();
  const std::lock_guard guard(lock);
  timers.push_back(quarn_handle_retain(timer));
  return timer;
}
