// SPDX-License-Identifier: MIT
// The thread-exit service every per-thread record of both libraries relies on, with records
// of its own: what a record's first use takes decides whether its exit step runs, and a
// record first used during the exit steps takes nothing.
#include "ThreadExitService.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

using quarn::internal::RecordState;

enum class Record : std::uint8_t { First, Second };

// What one thread of a case did, read once it is joined.
struct Seen {
  int takes = 0;  // first-use steps run, of the first record
  int steps = 0;  // exit steps run, of the first record
  bool exitedInStep = false;
  int secondTakes = 0;      // first-use steps run, of the second record
  bool secondUsed = false;  // the second record's first use, from the first one's exit step
};
Seen seen;

thread_local constinit RecordState firstState;
thread_local constinit RecordState secondState;
thread_local constinit int takesToFail = 0;  // how many of the first record's takes fail
thread_local constinit bool useSecondAtExit = false;

void exitFirst() noexcept;
void exitSecond() noexcept {}

constexpr quarn::internal::ExitStep kSteps[] = {exitFirst, exitSecond};
using Service = quarn::internal::ThreadExitService<kSteps>;

bool useFirst() {
  return Service::first_use(Record::First, firstState, [] {
    ++seen.takes;
    return takesToFail-- <= 0;
  });
}

bool useSecond() {
  return Service::first_use(Record::Second, secondState, [] {
    ++seen.secondTakes;
    return true;
  });
}

void exitFirst() noexcept {
  ++seen.steps;
  seen.exitedInStep = firstState.exited();
  if (useSecondAtExit) seen.secondUsed = useSecond();
}

struct Case {
  const char* name;
  int uses;   // of the first record, before the thread ends
  int fails;  // how many of its takes fail
  bool secondAtExit;
  bool active;  // after the uses
  int takes;
  int steps;
};

TEST(ThreadExitService, AFirstUseThatTookSomethingIsGivenBackOnceAtExit) {
  const Case kCases[] = {
      {"taken at the first use", 3, 0, false, true, 1, 1},
      {"taken at a later use", 3, 2, false, true, 3, 1},
      {"never taken", 3, 100, false, false, 3, 0},
      {"a second record first used from an exit step", 1, 0, true, true, 1, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    seen = {};
    bool active = false;
    std::thread([&] {
      takesToFail = c.fails;
      useSecondAtExit = c.secondAtExit;
      for (int i = 0; i < c.uses; ++i) active = useFirst();
    }).join();
    EXPECT_EQ(active, c.active);
    EXPECT_EQ(seen.takes, c.takes);
    EXPECT_EQ(seen.steps, c.steps);
    // A step sees its record Exited, so that what it frees takes the shared paths.
    EXPECT_EQ(seen.exitedInStep, c.steps != 0);
    // Too late to arrange its step: it takes nothing and stays on its shared path.
    EXPECT_FALSE(seen.secondUsed);
    EXPECT_EQ(seen.secondTakes, 0);
  }
}

}  // namespace
