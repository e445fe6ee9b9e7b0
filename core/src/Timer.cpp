// SPDX-License-Identifier: MIT
// Timers on the steady clock.
#include "Types.hpp"

#include <new>

using namespace quarn::core;

extern "C" {

CoreHandle quarn_timer_create(void) { return make_object<Timer>(__func__); }

// Starting again restarts the measurement and clears an earlier end.
void quarn_timer_start(CoreHandle handle) {
  Timer* timer = as<Timer>(handle, __func__);
  if (timer == nullptr) return;
  const Clock::time_point now = Clock::now();
  const quarn::internal::LockGuard lock(timer->mutex);
  timer->start = now;
  timer->started = true;
  timer->ended = false;
}

// Freezes the interval; ending a timer that is not running changes nothing.
void quarn_timer_end(CoreHandle handle) {
  Timer* timer = as<Timer>(handle, __func__);
  if (timer == nullptr) return;
  const Clock::time_point now = Clock::now();
  const quarn::internal::LockGuard lock(timer->mutex);
  if (!timer->started || timer->ended) return;
  timer->end = now;
  timer->ended = true;
}

float quarn_timer_secs_since_start(CoreHandle handle) {
  const Timer* timer = as<Timer>(handle, __func__);
  if (timer == nullptr) return 0.0f;
  const Clock::time_point now = Clock::now();
  const quarn::internal::LockGuard lock(timer->mutex);
  if (!timer->started) return 0.0f;
  const Clock::time_point until = timer->ended ? timer->end : now;
  return std::chrono::duration<float>(until - timer->start).count();
}

}  // extern "C"
