// SPDX-License-Identifier: MIT
// Timers and the frame clock. Only ordering is checked, never how long anything took.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

void wait_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

TEST(CoreTimer, MeasuresFromStartUntilEndAndRestartsOnStart) {
  CoreHandle timer = quarn_timer_create();
  EXPECT_EQ(quarn_timer_secs_since_start(timer), 0.0f);
  quarn_timer_end(timer);  // not running: no effect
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
  quarn_timer_end(timer);  // already ended: the interval stays
  EXPECT_EQ(quarn_timer_secs_since_start(timer), measured);

  quarn_timer_start(timer);  // running again, from a new start
  const float restarted = quarn_timer_secs_since_start(timer);
  wait_a_little();
  EXPECT_GT(quarn_timer_secs_since_start(timer), restarted);
  quarn_handle_release(timer);
}

// Runs in a process of its own (each test does under ctest), so init has not run yet.
TEST(CoreSyncTime, IsZeroBeforeInitAndAdvancesOnlyWhenPolled) {
  EXPECT_EQ(quarn_timer_get_sync_time(), 0.0f);
  quarn_swift_poll();
  EXPECT_EQ(quarn_timer_get_sync_time(), 0.0f);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_swift_poll: the core is not initialised");

  char name[] = "core_timer_test";
  char* argv[] = {name, nullptr};
  quarn_swift_init(1, argv);
  wait_a_little();
  EXPECT_EQ(quarn_timer_get_sync_time(), 0.0f);  // a frame clock: nothing moves until a poll
  quarn_swift_poll();
  const float first = quarn_timer_get_sync_time();
  EXPECT_GT(first, 0.0f);
  wait_a_little();
  EXPECT_EQ(quarn_timer_get_sync_time(), first);
  quarn_swift_poll();
  const float second = quarn_timer_get_sync_time();
  EXPECT_GT(second, first);

  quarn_swift_exit();
  wait_a_little();
  quarn_swift_poll();
  EXPECT_EQ(quarn_timer_get_sync_time(), second);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_swift_poll: the core has exited");
  CoreHandle still_usable = quarn_fvec3_create(1, 2, 3);
  EXPECT_EQ(quarn_fvec3_get_y(still_usable), 2.0f);
  quarn_handle_release(still_usable);
}

}  // namespace
