// SPDX-License-Identifier: MIT
// The awaitable measure is defined beside the task facility; without it, say so at compile time.
// expect: needs #include <QuarnCore/TimerTask.hpp>
#include <QuarnCore/Timer.hpp>

quarn::Task<void> work();

void misuse(quarn::Timer& timer) { static_cast<void>(timer.measure(work)); }
