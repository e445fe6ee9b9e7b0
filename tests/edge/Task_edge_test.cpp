// SPDX-License-Identifier: MIT
#include <QuarnCore/Task.hpp>

#include "Executor.hpp"

#include <gtest/gtest.h>

#include "Sanitizers.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using quarn::Task;
using namespace std::chrono_literals;

namespace {

// Starts at once and runs on by itself, so a test can start a task without blocking on it.
struct Detached {
  struct promise_type {
    Detached get_return_object() const noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }
  };
};

// The flag is shared: a sleeper that is never resumed keeps it alive in its frame.
Detached sleepThenFlag(std::chrono::nanoseconds duration,
                       std::shared_ptr<std::atomic<bool>> resumed) {
  co_await quarn::sleepFor(duration);
  resumed->store(true);
}

// Polls until `done` holds or `limit` has passed; the limit only keeps a fault from hanging.
template <class Condition>
bool eventually(Condition done, std::chrono::steady_clock::duration limit = 20s) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

Task<int> one() { co_return 1; }

}  // namespace

TEST(TaskEdge, ASleepOfAnyLengthEndsNoEarlierThanTheClockAllows) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds duration;
    bool resumes;  // within the test
  };
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const Case cases[] = {
      {"zero", 0ns, true},
      {"negative", -1h, true},
      {"most negative", std::chrono::nanoseconds::min(), true},
      {"largest", std::chrono::nanoseconds::max(), false},
      {"largest less one", std::chrono::nanoseconds::max() - 1ns, false},
      {"ending just past the clock's last instant", std::chrono::nanoseconds::max() - now + 1s,
       false},
  };
  const auto start = quarn::detail::executorSnapshot();
  std::vector<std::shared_ptr<std::atomic<bool>>> resumed;
  for (const Case& c : cases) {
    resumed.push_back(std::make_shared<std::atomic<bool>>(false));
    sleepThenFlag(c.duration, resumed.back());
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].resumes) {
      EXPECT_TRUE(eventually([&] { return resumed[i]->load(); })) << cases[i].name;
    }
  }
  const auto before = quarn::detail::executorSnapshot();
  std::this_thread::sleep_for(100ms);
  const auto after = quarn::detail::executorSnapshot();
  std::size_t stillSleeping = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].resumes) {
      EXPECT_FALSE(resumed[i]->load()) << cases[i].name;
      ++stillSleeping;
    }
  }
  EXPECT_EQ(after.sleeping - start.sleeping, stillSleeping);
  // With only far deadlines left the timer thread waits; one whose wait returned at once would
  // go round its loop without end. The slack is for a wake-up still in flight.
  EXPECT_LE(after.timerWaits - before.timerWaits, 3u);
}

namespace {

// One level of a chain of syncWaits: it first leaves the thread that will block on it, so
// each level blocks a thread of its own. The innermost level holds until the gate opens.
Task<unsigned> level(unsigned n, const std::atomic<bool>& gate) {
  co_await quarn::sleepFor(1us);
  if (n == 0) {
    while (!gate.load()) {
      co_await quarn::sleepFor(1ms);
    }
    co_return 0;
  }
  co_return 1 + quarn::syncWait(level(n - 1, gate));
}

// A chain of `depth` syncWaits, each made on an executor thread.
Detached chain(unsigned depth, const std::atomic<bool>& gate, std::atomic<unsigned>& finished,
               std::atomic<bool>& wrong) {
  co_await quarn::resumeOnExecutor();
  if (quarn::syncWait(level(depth - 1, gate)) != depth - 1) {
    wrong.store(true);
  }
  finished.fetch_add(1);
}

struct NestedWaits {
  const char* name;
  unsigned (*chains)(unsigned poolSize);
  unsigned (*depth)(unsigned poolSize);
};

// Runs the case twice and exits 0 if every wait finished and the thread counts held.
[[noreturn]] void runNestedWaits(const NestedWaits& scenario) {
  alarm(30);  // a deadlock ends the process instead of hanging the test
  bool ok = true;
  auto atMost = [&ok](const char* what, long seen, long limit) {
    if (seen > limit) {
      std::fprintf(stderr, "%s: %ld, at most %ld\n", what, seen, limit);
      ok = false;
    }
  };
  const unsigned pool = quarn::detail::executorSnapshot().poolSize;
  const unsigned chains = scenario.chains(pool);
  const unsigned depth = scenario.depth(pool);
  const unsigned waits = chains * depth;
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> gate{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> wrong{false};
    std::atomic<unsigned> finished{0};
    long excessBeforeGate = 0;  // threads beyond pool + blocked while no wait has ended
    unsigned mostWorkers = 0;
    std::thread observer([&] {
      while (!stop.load()) {
        const auto seen = quarn::detail::executorSnapshot();
        // Read after the snapshot: a closed gate then means no wait had ended when it was taken.
        if (!gate.load()) {
          excessBeforeGate =
              std::max(excessBeforeGate, long(seen.workers) - long(pool) - long(seen.blocked));
        }
        mostWorkers = std::max(mostWorkers, seen.workers);
      }
    });
    for (unsigned i = 0; i < chains; ++i) {
      chain(depth, gate, finished, wrong);
    }
    while (quarn::detail::executorSnapshot().blocked < waits) {
      std::this_thread::sleep_for(1ms);
    }
    gate.store(true);
    while (finished.load() < chains) {
      std::this_thread::sleep_for(1ms);
    }
    for (;;) {
      const auto settled = quarn::detail::executorSnapshot();
      if (settled.workers == pool && settled.blocked == 0) {
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    stop.store(true);
    observer.join();
    if (wrong.load()) {
      std::fprintf(stderr, "a chain returned the wrong depth\n");
      ok = false;
    }
    atMost("threads beyond pool + blocked before any wait ended", excessBeforeGate, 0);
    atMost("threads at most", mostWorkers, long(pool + waits));
  }
  std::exit(ok ? 0 : 1);
}

}  // namespace

TEST(TaskEdge, SyncWaitsNestedOnExecutorThreadsFinishAndTheExtraThreadsRetire) {
  const NestedWaits scenarios[] = {
      {"one wait on every pool thread", [](unsigned pool) { return pool; },
       [](unsigned) { return 1u; }},
      {"two waits for every pool thread", [](unsigned pool) { return 2 * pool; },
       [](unsigned) { return 1u; }},
      {"three nested waits on every pool thread", [](unsigned pool) { return pool; },
       [](unsigned) { return 3u; }},
      {"one chain three times as deep as the pool", [](unsigned) { return 1u; },
       [](unsigned pool) { return 3 * pool; }},
  };
  for (const NestedWaits& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    EXPECT_EXIT(runNestedWaits(scenario), testing::ExitedWithCode(0), "");
  }
}

TEST(TaskEdge, AnEmptyTaskStopsWithAMessageNamingIt) {
  struct Case {
    const char* name;
    void (*use)();
    const char* message;
  };
  const Case cases[] = {
      {"syncWait",
       [] {
         Task<int> task = one();
         Task<int> taken = std::move(task);
         quarn::syncWait(std::move(task));
       },
       "QuarnCore fatal error: syncWait was given an empty quarn::Task \\(it was moved from\\)"},
      {"co_await",
       [] {
         Task<int> task = one();
         Task<int> taken = std::move(task);
         quarn::syncWait([](Task<int>& empty) -> Task<int> { co_return co_await empty; }(task));
       },
       "QuarnCore fatal error: Cannot await an empty quarn::Task \\(it was moved from\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.use(), c.message);
  }
}

#if !defined(QUARN_TEST_NO_FORK)
namespace {

// In the child: a syncWait on a task that sleeps and hops to the executor must complete.
[[noreturn]] void useTheExecutorInTheChild() {
  alarm(30);
  if (quarn::detail::onExecutorThread()) {
    _exit(2);
  }
  auto hop = []() -> Task<bool> {
    co_await quarn::sleepFor(1ms);
    const bool slept = quarn::detail::onExecutorThread();
    co_await quarn::resumeOnExecutor();
    const bool hopped = quarn::detail::onExecutorThread();
    co_return slept&& hopped;
  };
  _exit(quarn::syncWait(hop()) ? 0 : 3);
}

}  // namespace
#endif

TEST(TaskEdge, AChildProcessGetsAnExecutorOfItsOwn) {
#if defined(QUARN_TEST_NO_FORK)
  GTEST_SKIP() << "the sanitizers' runtimes do not survive a fork of a multi-threaded process";
#else
#if defined(QUARN_TEST_NO_THREAD_IN_FORKED_CHILD)
  GTEST_SKIP() << "the emulator cannot start the child's executor threads";
#endif
  struct Case {
    const char* name;
    pid_t (*fork)();
  };
  const Case cases[] = {
      {"forked from an ordinary thread",
       [] {
         const pid_t pid = ::fork();
         if (pid == 0) {
           useTheExecutorInTheChild();
         }
         return pid;
       }},
      {"forked from an executor thread",
       [] {
         return quarn::syncWait([]() -> Task<pid_t> {
           co_await quarn::resumeOnExecutor();
           const pid_t pid = ::fork();
           if (pid == 0) {
             useTheExecutorInTheChild();
           }
           co_return pid;
         }());
       }},
  };
  // Start the pool and the timer thread first.
  EXPECT_EQ(quarn::syncWait([]() -> Task<int> {
              co_await quarn::sleepFor(1ms);
              co_return 7;
            }()),
            7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = c.fork();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}
