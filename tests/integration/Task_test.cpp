// SPDX-License-Identifier: MIT
#include <QuarnCore/Task.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using quarn::Task;

namespace {

// Drives coroutine tasks through syncWait, which blocks the calling thread until the task ends,
// then returns its result or rethrows its exception. The helpers that suspend do so with
// resumeOnExecutor or sleepFor and continue on an executor thread; between them they end in a
// plain value, a move-only value or an exception. The tests combine them to check laziness, error
// passing, stack use and waiting from many threads.
Task<int> answerOnExecutor(std::thread::id caller, bool& movedAway) {
  co_await quarn::resumeOnExecutor();
  movedAway = quarn::detail::onExecutorThread() && std::this_thread::get_id() != caller;
  co_return 42;
}

Task<std::unique_ptr<std::string>> moveOnlyResult() {
  co_await quarn::sleepFor(std::chrono::milliseconds(1));
  co_return std::make_unique<std::string>("moved");
}

Task<int> failsAfterSuspending() {
  co_await quarn::sleepFor(std::chrono::milliseconds(1));
  throw std::runtime_error("task failed");
}

Task<void> voidFails() {
  co_await quarn::resumeOnExecutor();
  throw std::logic_error("void task failed");
}

Task<int> one() { co_return 1; }

}  // namespace

TEST(Task, SyncWaitReturnsTheResultOfATaskThatMovedToTheExecutor) {
  bool movedAway = false;
  EXPECT_EQ(quarn::syncWait(answerOnExecutor(std::this_thread::get_id(), movedAway)), 42);
  EXPECT_TRUE(movedAway);
  EXPECT_FALSE(quarn::detail::onExecutorThread());
  EXPECT_EQ(*quarn::syncWait(moveOnlyResult()), "moved");
}

TEST(Task, SyncWaitRethrowsWhatTheTaskThrew) {
  EXPECT_THROW(quarn::syncWait(failsAfterSuspending()), std::runtime_error);
  EXPECT_THROW(quarn::syncWait(voidFails()), std::logic_error);
}

TEST(Task, AwaitingATaskRethrowsInTheAwaiterAndIsLazy) {
  bool started = false;
  auto inner = [&]() -> Task<int> {
    started = true;
    co_return co_await failsAfterSuspending();
  };
  auto outer = [&]() -> Task<std::string> {
    auto task = inner();
    // Calling inner() only creates the coroutine; its body, which sets the flag, must not run
    // before the co_await below.
    if (started) {
      co_return "started before it was awaited";
    }
    try {
      co_await task;
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "nothing thrown";
  };
  EXPECT_EQ(quarn::syncWait(outer()), "task failed");
}

TEST(Task, ManyTasksCompletingSynchronouslyDoNotGrowTheStack) {
  auto sum = []() -> Task<int> {
    int total = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      // one() finishes without suspending, so control comes straight back to this loop. If each
      // completion left a frame on the stack, a million of them would overflow it.
      total += co_await one();
    }
    co_return total;
  };
  EXPECT_EQ(quarn::syncWait(sum()), 1'000'000);
}

TEST(Task, SleepForResumesOnTheExecutorNoEarlierThanAsked) {
  auto sleeper = []() -> Task<bool> {
    const auto before = std::chrono::steady_clock::now();
    co_await quarn::sleepFor(std::chrono::milliseconds(20));
    const bool onExecutor = quarn::detail::onExecutorThread();
    co_return onExecutor&& std::chrono::steady_clock::now() - before >=
        std::chrono::milliseconds(20);
  };
  EXPECT_TRUE(quarn::syncWait(sleeper()));
}

TEST(Task, ManyTasksFromManyThreadsAllComplete) {
  std::atomic<int> done{0};
  // The coroutine reaches its captures through the closure object, so hop must outlive every task
  // made from it; the joins below ensure that.
  auto hop = [&](int i) -> Task<int> {
    if (i % 3 == 0) {
      // For i = 0, 21, 42 and so on the delay is 0, so sleeps of no length are covered too.
      co_await quarn::sleepFor(std::chrono::microseconds(i % 7));
    } else {
      co_await quarn::resumeOnExecutor();
    }
    done.fetch_add(1, std::memory_order_relaxed);
    co_return i;
  };
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<long> sums(8, 0);
  for (std::size_t t = 0; t < sums.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        sums[t] += quarn::syncWait(hop(i));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(done.load(), 8 * 500);
  for (long sum : sums) {
    EXPECT_EQ(sum, 499 * 500 / 2);
  }
}
