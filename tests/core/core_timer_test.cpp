// SPDX-License-Identifier: MIT
// Our core's own choices for timers and the frame clock: polling outside init and exit,
// ending a timer that never started.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

void wait_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

// Runs in a process of its own (each test does under ctest), so init has not run yet.
TEST(CoreSyncTime, PollingBeforeInitOrAfterExitOnlySetsTheLastError) {
  quarn_swift_poll();
  EXPECT_EQ(quarn_timer_get_sync_time(), 0.0f);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_swift_poll: the core is not initialised");

  char name[] = "core_timer_test";
  char* argv[] = {name, nullptr};
  quarn_swift_init(1, argv);
  wait_a_little();
  quarn_swift_poll();
  const float polled = quarn_timer_get_sync_time();
  quarn_swift_exit();
  wait_a_little();
  quarn_swift_poll();
  EXPECT_EQ(quarn_timer_get_sync_time(), polled);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_swift_poll: the core has exited");
}

TEST(CoreTimer, EndingATimerThatNeverStartedChangesNothing) {
  CoreHandle timer = quarn_timer_create();
  quarn_timer_end(timer);
  EXPECT_EQ(quarn_timer_secs_since_start(timer), 0.0f);
  quarn_handle_release(timer);
}

}  // namespace
