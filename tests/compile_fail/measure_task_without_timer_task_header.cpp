// SPDX-License-Identifier: MIT
// With the task facility but not the awaitable measure, the call would compile and fail to link.
// expect: needs #include <QuarnCore/TimerTask.hpp>
#include <QuarnCore/Task.hpp>
#include <QuarnCore/Timer.hpp>

float misuse(quarn::Timer& timer) {
  return quarn::syncWait(timer.measure([]() -> quarn::Task<void> { co_return; }));
}
