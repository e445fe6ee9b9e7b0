// SPDX-License-Identifier: MIT
#include "FloatText.hpp"

#include <QuarnCore/Lifecycle.hpp>
#include <QuarnCore/Task.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/TimerTask.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

using quarn::Task;
using quarn::Timer;

namespace {

// The lower bound a measurement of at least `interval` must reach: the core converts the
// same way, and the conversion is monotonic.
float atLeast(std::chrono::nanoseconds interval) {
  // A duration<float> counts seconds, so 20 ms becomes about 0.02.
  return std::chrono::duration<float>(interval).count();
}

constexpr std::chrono::milliseconds kPause(20);

}  // namespace

TEST(TimerOnCore, PlainMeasureCoversTheCallable) {
  auto timer = Timer::create();
  EXPECT_EQ(timer->secsSinceStart(), 0.0f);  // not started
  // This callable returns void, so measure() blocks and returns the seconds directly; given a
  // callable that returns Task<void>, it yields a Task<float> to wait for.
  const float measured = timer->measure([] { std::this_thread::sleep_for(kPause); });
  EXPECT_GE(measured, atLeast(kPause));
  EXPECT_EQ(timer->secsSinceStart(), measured);  // ended: the interval stays
}

TEST(TimerOnCore, AwaitableMeasureIncludesTheTimeSpentSuspended) {
  auto timer = Timer::create();
  int runs = 0;
  const float measured = quarn::syncWait(timer->measure([&]() -> Task<void> {
    ++runs;
    co_await quarn::sleepFor(kPause);
  }));
  EXPECT_EQ(runs, 1);
  EXPECT_GE(measured, atLeast(kPause));
  EXPECT_EQ(timer->secsSinceStart(), measured);
}

TEST(TimerOnCore, AwaitableMeasureOfATemporaryTimerDeliversItsMeasurement) {
  // The temporary shared pointer is gone when this statement ends, before the task is waited for,
  // so the task itself has to keep the timer usable.
  Task<float> timed =
      Timer::create()->measure([]() -> Task<void> { co_await quarn::sleepFor(kPause); });
  EXPECT_GE(quarn::syncWait(std::move(timed)), atLeast(kPause));
}

TEST(TimerOnCore, AwaitableMeasureOfAThrowingCallableStillEndsTheTimer) {
  auto timer = Timer::create();
  EXPECT_THROW(quarn::syncWait(timer->measure([]() -> Task<void> {
                 co_await quarn::sleepFor(std::chrono::milliseconds(1));
                 throw std::runtime_error("failed");
               })),
               std::runtime_error);
  const float stopped = timer->secsSinceStart();
  EXPECT_GT(stopped, 0.0f);
  // A timer still running would gain about 2 ms here, so an unchanged reading shows that the
  // exception path ended it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(timer->secsSinceStart(), stopped);
}

TEST(TimerOnCore, DescriptionShowsTheElapsedSeconds) {
  auto timer = Timer::create();
  EXPECT_EQ(timer->description(), "Timer(elapsed: 0.0s)");
  timer->measure([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  // The elapsed time differs from run to run, so the expected text is built from the timer's own
  // reading, which stays fixed once the measurement has ended.
  EXPECT_EQ(timer->description(),
            "Timer(elapsed: " + quarn::detail::floatText(timer->secsSinceStart()) + "s)");
}

TEST(TimerOnCore, SyncTimeIsReadableWithoutATimerAndAdvancesWithPoll) {
  EXPECT_EQ(Timer::syncTime(), 0.0f);
  quarn::initialize();
  // Leaves a gap between initialize() and poll(), so that the time read after the poll can be
  // above zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  quarn::poll();
  EXPECT_GT(Timer::syncTime(), 0.0f);
  quarn::exit();
}
