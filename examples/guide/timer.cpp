// SPDX-License-Identifier: MIT
// Guide: timing with the core's Timer, plain and awaitable, and the task facility.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

int main() {
  quarn::initialize();
  // page begin
  using namespace std::chrono_literals;
  auto timer = quarn::Timer::create();  // not started: reads 0
  EXPECT(timer->secsSinceStart() == 0.0f);
  timer->start();
  std::this_thread::sleep_for(2ms);
  timer->end();
  const float interval = timer->secsSinceStart();  // after end(): the measured interval
  EXPECT(interval >= 0.002f && timer->secsSinceStart() == interval);

  const float plain = timer->measure([] { std::this_thread::sleep_for(2ms); });
  EXPECT(plain >= 0.002f && timer->description().starts_with("Timer(elapsed: "));

  try {
    timer->measure([] { throw std::runtime_error("stopped"); });
    EXPECT(false);
  } catch (const std::runtime_error&) {
    // the timer was ended all the same, and the exception came through
  }
  // page end

  // page begin
  // The awaitable measure: the callable returns quarn::Task<void>, measure returns
  // quarn::Task<float>, and the time the task spends suspended counts.
  quarn::Task<float> timed = timer->measure([]() -> quarn::Task<void> {
    co_await quarn::sleepFor(2ms);  // suspends; continues on the library's executor
  });
  EXPECT(quarn::syncWait(std::move(timed)) >= 0.002f);  // blocks until the task is done

  auto answer = []() -> quarn::Task<int> {  // a task of your own: lazy, move-only
    co_await quarn::resumeOnExecutor();     // continue on one of the executor's threads
    co_return 42;
  };
  EXPECT(quarn::syncWait(answer()) == 42);
  // page end
  quarn::exit();
  return guide::exitStatus();
}
