// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include <QuarnCore/Task.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/TimerTask.hpp>

#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

using quarn::Task;
using quarn::Timer;

namespace {

// Which overload of measure a callable selects, by its shape; anything else does not compile.
using Plain = void (*)();
using Awaitable = Task<void> (*)();
using ReturnsValue = int (*)();
using TakesArgument = void (*)(int);
using ReturnsValueTask = Task<int> (*)();

static_assert(quarn::detail::PlainTimedCallable<Plain>);
// A named std::function deduces as an lvalue reference in a forwarding parameter, so the concept
// is also checked on a reference type.
static_assert(quarn::detail::PlainTimedCallable<std::function<void()>&>);
// A coroutine function can be called with no arguments too, so the plain concept has to look at
// the result type; if both held, the choice of overload would be ambiguous.
static_assert(!quarn::detail::PlainTimedCallable<Awaitable>);
static_assert(quarn::detail::AwaitableTimedCallable<Awaitable>);
static_assert(!quarn::detail::AwaitableTimedCallable<Plain>);
static_assert(!quarn::detail::PlainTimedCallable<ReturnsValue>);
static_assert(!quarn::detail::AwaitableTimedCallable<ReturnsValue>);
static_assert(!quarn::detail::AwaitableTimedCallable<ReturnsValueTask>);
static_assert(!quarn::detail::PlainTimedCallable<TakesArgument>);

// Resumes the awaiting coroutine on a thread of its own, away from the executor.
struct ResumeOnOwnThread {
  // Both members are references because the awaiter is only a temporary in the coroutine; the test
  // owns the thread and the mutex and must outlive the resumption.
  std::thread& thread;
  std::mutex& started;  // the new thread resumes only once `thread` is assigned

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> coroutine) const {
    // Held until the assignment below is complete. Otherwise the coroutine could finish and the
    // test could join `thread` while it is still being written.
    std::lock_guard lock(started);
    thread = std::thread([&started = started, coroutine] {
      { std::lock_guard wait(started); }
      // The guard's scope has ended, so the rest of the coroutine runs without holding the mutex.
      coroutine.resume();
    });
  }
  void await_resume() const noexcept {}
};

}  // namespace

// Scripts the core's float results: an elapsed read returns `secs` at that moment and notes
// whether it came from the executor thread, so a test can change the value between two reads.
class TimerContract : public FakeCoreTest {
protected:
  void SetUp() override {
    FakeCoreTest::SetUp();
    core.floatResult = [this](std::string_view function, CoreHandle) {
      if (function == "quarn_timer_secs_since_start") {
        readOnExecutor = quarn::detail::onExecutorThread();
        return secs;
      }
      // 4.25 differs from every elapsed value used in these tests, so a mix-up of the two reads
      // would show.
      return function == "quarn_timer_get_sync_time" ? 4.25f : 0.0f;
    };
  }

  float secs = 0.5f;
  bool readOnExecutor = false;
};

TEST_F(TimerContract, CreateMakesOneUnstartedCoreTimerAndReleasesItOnce) {
  auto timer = Timer::create();
  EXPECT_EQ(timer->cppHandle(), fake::handle(1));
  timer.reset();
  EXPECT_EQ(core.calls(), (Calls{"quarn_timer_create()", "quarn_handle_release(h1)"}));
}

TEST_F(TimerContract, EveryOperationIsOneCoreCallAndNothingIsCached) {
  auto timer = Timer::create();
  core.clearCalls();
  timer->start();
  EXPECT_EQ(timer->secsSinceStart(), 0.5f);
  secs = 0.75f;
  EXPECT_EQ(timer->secsSinceStart(), 0.75f);
  timer->end();
  EXPECT_EQ(Timer::syncTime(), 4.25f);
  EXPECT_EQ(core.calls(), (Calls{"quarn_timer_start(h1)", "quarn_timer_secs_since_start(h1)",
                                 "quarn_timer_secs_since_start(h1)", "quarn_timer_end(h1)",
                                 "quarn_timer_get_sync_time()"}));
}

TEST_F(TimerContract, MeasureStartsRunsTheCallableOnceEndsAndReadsOnce) {
  auto timer = Timer::create();
  core.clearCalls();
  // The read follows the end call, so the result is that of a stopped timer.
  const Calls once{"quarn_timer_start(h1)", "callable", "quarn_timer_end(h1)",
                   "quarn_timer_secs_since_start(h1)"};
  EXPECT_EQ(timer->measure([&] { core.record("callable"); }), 0.5f);
  EXPECT_EQ(core.calls(), once);

  core.clearCalls();
  secs = 2.0f;
  EXPECT_EQ(timer->measure([&] { core.record("callable"); }), 2.0f);
  EXPECT_EQ(core.calls(), once);
}

TEST_F(TimerContract, MeasureOfAThrowingCallableEndsAndPropagates) {
  auto timer = Timer::create();
  core.clearCalls();
  EXPECT_THROW(timer->measure([] { throw std::runtime_error("failed"); }), std::runtime_error);
  // There is no elapsed read: the exception leaves measure, so no result is needed, but the timer
  // is still ended.
  EXPECT_EQ(core.calls(), (Calls{"quarn_timer_start(h1)", "quarn_timer_end(h1)"}));
}

TEST_F(TimerContract, AwaitableMeasureRunsOnTheExecutorAndReturnsToItAfterTheCallable) {
  auto timer = Timer::create();
  core.clearCalls();
  std::thread elsewhere;
  std::mutex started;
  bool callableOnExecutor = false;
  const float measured = quarn::syncWait(timer->measure([&]() -> Task<void> {
    callableOnExecutor = quarn::detail::onExecutorThread();  // start() ran just before, here
    core.record("callable");
    // From here the callable finishes on `elsewhere`, so the measurement has to switch threads
    // itself before it ends the timer and reads it.
    co_await ResumeOnOwnThread{elsewhere, started};
  }));
  // The thread may still be returning from resume() when syncWait is done, and destroying a
  // joinable std::thread terminates the process.
  elsewhere.join();
  EXPECT_EQ(measured, 0.5f);
  EXPECT_TRUE(callableOnExecutor);
  EXPECT_TRUE(readOnExecutor);  // end() and the read came back to the executor
  EXPECT_EQ(core.calls(), (Calls{"quarn_timer_start(h1)", "callable", "quarn_timer_end(h1)",
                                 "quarn_timer_secs_since_start(h1)"}));
}

TEST_F(TimerContract, AwaitableMeasureOfAThrowingCallableEndsAndPropagates) {
  auto timer = Timer::create();
  core.clearCalls();
  EXPECT_THROW(quarn::syncWait(timer->measure([]() -> Task<void> {
                 // Suspending first makes the exception arrive after a resumption, not during the
                 // callable's first uninterrupted run.
                 co_await quarn::sleepFor(std::chrono::milliseconds(1));
                 throw std::runtime_error("failed");
               })),
               std::runtime_error);
  EXPECT_EQ(core.calls(), (Calls{"quarn_timer_start(h1)", "quarn_timer_end(h1)"}));
}

// The task holds the timer: a temporary timer lives until the measurement is delivered.
TEST_F(TimerContract, AwaitableMeasureKeepsATemporaryTimerUntilTheTaskIsDone) {
  // The temporary owner is gone at the end of this statement, before the task has started, so only
  // the task can keep h1 alive for the calls that follow.
  Task<float> timed = Timer::create()->measure([&]() -> Task<void> {
    core.record("callable");
    co_return;
  });
  EXPECT_EQ(core.calls(), Calls{"quarn_timer_create()"});  // lazy: nothing ran yet
  EXPECT_EQ(quarn::syncWait(std::move(timed)), 0.5f);
  EXPECT_EQ(core.calls(), (Calls{"quarn_timer_create()", "quarn_timer_start(h1)", "callable",
                                 "quarn_timer_end(h1)", "quarn_timer_secs_since_start(h1)",
                                 "quarn_handle_release(h1)"}));
}

TEST_F(TimerContract, DescriptionReadsTheElapsedTimeOnce) {
  auto timer = Timer::create();
  core.clearCalls();
  struct Case {
    float secs;
    const char* text;
  } const cases[] = {{0.5f, "Timer(elapsed: 0.5s)"},
                     {1.5f, "Timer(elapsed: 1.5s)"},
                     {2.0f, "Timer(elapsed: 2.0s)"}};
  for (const auto& c : cases) {
    secs = c.secs;
    EXPECT_EQ(timer->description(), c.text);
    std::ostringstream out;
    out << *timer;
    EXPECT_EQ(out.str(), c.text);
  }
  // Three cases, each rendered once by description() and once by operator<<, make six reads; the
  // total below is also six, so rendering makes no other core call.
  EXPECT_EQ(core.count("quarn_timer_secs_since_start"), 6u);
  EXPECT_EQ(core.calls().size(), 6u);
}
