// SPDX-License-Identifier: MIT
// The lifecycle and the timers: only ordering is checked, never how long anything took.
#include "Kit.hpp"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

void wait_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

TEST(C34_Timer, MeasuresFromStartUntilEndAndRestartsOnStart) {
  CoreHandle timer = quarn_timer_create();
  EXPECT_EQ(quarn_timer_secs_since_start(timer), 0.0f);

  quarn_timer_start(timer);
  wait_a_little();
  const float running = quarn_timer_secs_since_start(timer);
  EXPECT_GT(running, 0.0f);
  wait_a_little();
  EXPECT_GT(quarn_timer_secs_since_start(timer), running);

  quarn_timer_end(timer);
  const float measured = quarn_timer_secs_since_start(timer);
  EXPECT_GT(measured, running);
  wait_a_little();
  EXPECT_EQ(quarn_timer_secs_since_start(timer), measured);
  quarn_timer_end(timer);  // already ended: the interval stays
  EXPECT_EQ(quarn_timer_secs_since_start(timer), measured);

  quarn_timer_start(timer);  // running again, from a new start
  const float restarted = quarn_timer_secs_since_start(timer);
  wait_a_little();
  EXPECT_GT(quarn_timer_secs_since_start(timer), restarted);
  quarn_handle_release(timer);
}

using SteadyClock = std::chrono::steady_clock;
constexpr double kClockTolerance = 0.010;  // seconds, as the contract allows

double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A reading of something that began between `began` and `began_by` and was read between
// `read` and `read_by`, on the test's own steady clock.
void expectSeconds(double reading, SteadyClock::time_point began, SteadyClock::time_point began_by,
                   SteadyClock::time_point read, SteadyClock::time_point read_by) {
  EXPECT_GE(reading, secondsBetween(began_by, read) - kClockTolerance);
  EXPECT_LE(reading, secondsBetween(began, read_by) + kClockTolerance);
}

TEST(C34_Timer, ReadsSecondsOfASteadyClock) {
  CoreHandle timer = quarn_timer_create();
  const auto start = SteadyClock::now();
  quarn_timer_start(timer);
  const auto started = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const auto read = SteadyClock::now();
  const float running = quarn_timer_secs_since_start(timer);
  expectSeconds(running, start, started, read, SteadyClock::now());
  const auto end = SteadyClock::now();
  quarn_timer_end(timer);
  const auto ended = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  expectSeconds(quarn_timer_secs_since_start(timer), start, started, end, ended);
  quarn_handle_release(timer);
}

// Runs in a process of its own (each test does under ctest), so init has not run yet.
TEST(C34_Timer, TheSyncTimeIsSecondsOfASteadyClockSinceInit) {
  EXPECT_EQ(quarn_timer_get_sync_time(), 0.0f);
  char name[] = "conformance";
  char* argv[] = {name, nullptr};
  const auto init = SteadyClock::now();
  quarn_swift_init(1, argv);
  const auto initialised = SteadyClock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const auto poll = SteadyClock::now();
  quarn_swift_poll();
  const auto polled = SteadyClock::now();
  expectSeconds(quarn_timer_get_sync_time(), init, initialised, poll, polled);
  quarn_swift_exit();
}

// Runs in a process of its own (each test does under ctest), so init has not run yet.
TEST(C18_Lifecycle, TheSyncTimeMovesOnlyWhenPolledAndObjectsOutliveExit) {
  EXPECT_EQ(quarn_timer_get_sync_time(), 0.0f);
  CoreHandle made_before = quarn_fvec3_create(1, 2, 3);
  char name[] = "conformance";
  char* argv[] = {name, nullptr};
  quarn_swift_init(1, argv);
  std::strcpy(name, "overwritten");  // the core has its own copy
  wait_a_little();
  EXPECT_EQ(quarn_timer_get_sync_time(), 0.0f);  // a frame clock: nothing moves until a poll
  quarn_swift_poll();
  const float first = quarn_timer_get_sync_time();
  EXPECT_GT(first, 0.0f);
  wait_a_little();
  EXPECT_EQ(quarn_timer_get_sync_time(), first);
  quarn_swift_poll();
  EXPECT_GT(quarn_timer_get_sync_time(), first);

  quarn_swift_exit();
  CoreHandle made_after = quarn_fvec3_create(4, 5, 6);
  EXPECT_EQ(quarn_fvec3_get_y(made_before), 2.0f);
  EXPECT_EQ(quarn_fvec3_get_y(made_after), 5.0f);
  quarn_handle_release(made_before);
  quarn_handle_release(made_after);
}

}  // namespace
