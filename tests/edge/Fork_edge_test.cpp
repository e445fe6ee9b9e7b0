// SPDX-License-Identifier: MIT
// fork() while other threads use the library: for each thing the parent's threads may be
// doing, and each thing a child may do, the child finishes (within its alarm) and a fatal
// error in it aborts. A lock held at the fork by a thread the child does not have would hang
// the child; so would a map read that waits for a writer the child does not have.
#include "Diagnostics.hpp"
#include "Sanitizers.hpp"
#include "Scale.hpp"

#include <QuarnCore/Diagnostics.hpp>
#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/Task.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if !defined(QUARN_TEST_FORKS_DIVIDED_BY)
#define QUARN_TEST_FORKS_DIVIDED_BY 1  // the cross build's emulator runs fewer
#endif

namespace {

#if defined(QUARN_TEST_NO_FORK)
TEST(ForkEdge, ChildrenForkedWhileOtherThreadsUseTheLibraryFinish) {
  GTEST_SKIP() << "the sanitizers' runtimes do not survive a fork of a multi-threaded process";
}
#else
// Written by the parent's threads (appending and removing keys) while children read it.
std::shared_ptr<quarn::VarMap>& sharedMap() {
  static auto* map = new std::shared_ptr<quarn::VarMap>(quarn::VarMap::create());
  return *map;
}

quarn::Task<int> answer() {
  co_await quarn::resumeOnExecutor();
  co_return 42;
}

// One thing done with the library; `map` is the calling thread's own map, `i` counts calls.
struct Activity {
  const char* name;
  void (*run)(quarn::VarMap& map, std::uint64_t i);
};

const Activity kStoreValues = {"storing values", [](quarn::VarMap& map, std::uint64_t i) {
                                 map.set("v", static_cast<std::int64_t>(i));
                               }};
const Activity kStoreCallables = {"storing callables", [](quarn::VarMap& map, std::uint64_t) {
                                    map.set("f", [](std::int64_t) {});
                                  }};
const Activity kMakeCallbacks = {"making callback objects", [](quarn::VarMap&, std::uint64_t) {
                                   (void)quarn::SwiftCallback::create([] {});
                                 }};
const Activity kInvoke = {"invoking", [](quarn::VarMap&, std::uint64_t i) {
                            sharedMap()->invokeNamedCallback("f", static_cast<std::int64_t>(i));
                          }};
const Activity kWarn = {"raising warnings",
                        [](quarn::VarMap&, std::uint64_t) { quarn::detail::warning("w"); }};
const Activity kAppendKeys = {"appending keys", [](quarn::VarMap& map, std::uint64_t i) {
                                // Of its own map: a child may not write one a parent thread was
                                // writing at the fork.
                                const std::string key = "k" + std::to_string(i % 64);
                                map.set(key, std::int64_t{1});
                                if (i % 2 != 0) map.remove(key);
                              }};
const Activity kMakeObjects = {"creating objects", [](quarn::VarMap&, std::uint64_t) {
                                 (void)quarn::vec3::create(1, 2, 3)->normalized();
                               }};
const Activity kRunTasks = {"running tasks",
                            [](quarn::VarMap&, std::uint64_t) { (void)quarn::syncWait(answer()); }};

// The parent's side: what its threads do while it forks. Appending keys goes to the shared
// map here, so that children read its keys while a writer changes them.
const Activity kParentAppendsSharedKeys = {"appending keys to the map children read",
                                           [](quarn::VarMap&, std::uint64_t i) {
                                             const std::string key = "k" + std::to_string(i % 64);
                                             sharedMap()->set(key, std::int64_t{1});
                                             if (i % 2 != 0) sharedMap()->remove(key);
                                           }};

const Activity* const kParentActivities[] = {
    &kStoreValues, &kStoreCallables,          &kMakeCallbacks, &kInvoke,
    &kWarn,        &kParentAppendsSharedKeys, &kMakeObjects,   &kRunTasks};

const Activity kReadSharedKeys = {"reading the keys of the map parents write",
                                  [](quarn::VarMap&, std::uint64_t) { (void)sharedMap()->keys(); }};

struct ChildAction {
  const Activity* activity;
  bool fatal;  // ends in a fatal error, which must abort
};

const ChildAction kChildActions[] = {
    {&kStoreValues, false},    {&kStoreCallables, false},
    {&kMakeCallbacks, false},  {&kInvoke, false},
    {&kWarn, false},           {&kAppendKeys, false},
    {&kReadSharedKeys, false}, {&kMakeObjects, false},
    {&kRunTasks, false},       {&kWarn, true},
};

// Runs `activity` on three threads until destroyed.
class ParentThreads {
public:
  explicit ParentThreads(const Activity& activity) {
    for (int t = 0; t < 3; ++t) {
      threads_.emplace_back([this, &activity] {
        auto own = quarn::VarMap::create();
        for (std::uint64_t i = 0; !stop_.load(std::memory_order_relaxed); ++i) {
          activity.run(*own, i);
          // Callables and callback objects live as long as the process: keep their number low.
          if (&activity == &kStoreCallables || &activity == &kMakeCallbacks) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
          }
        }
      });
    }
  }
  ~ParentThreads() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// How the child ended: "ok", "aborted", or what went wrong.
[[maybe_unused]] std::string
forkAndRun(const ChildAction& action) {  // unused where fork is skipped
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    alarm(5);
    auto own = quarn::VarMap::create();
    for (std::uint64_t i = 0; i < 16; ++i) action.activity->run(*own, i);
    if (action.fatal) quarn::detail::fatalError("a fatal error in the child");
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "ok" : "exit code";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) return "aborted";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "hung";
  return "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

TEST(ForkEdge, ChildrenForkedWhileOtherThreadsUseTheLibraryFinish) {
  const int forksPerPair = scaled_count(200 / QUARN_TEST_FORKS_DIVIDED_BY);
  const int forksReadingKeys = scaled_count(5000 / QUARN_TEST_FORKS_DIVIDED_BY);
  const quarn::DiagnosticHandler quiet = [](quarn::Severity, std::string_view) {};
  const quarn::DiagnosticHandler previous = quarn::setDiagnosticHandler(quiet);
  sharedMap()->set("f", [](std::int64_t) {});
  for (const Activity* parent : kParentActivities) {
    const ParentThreads running(*parent);
    for (const ChildAction& action : kChildActions) {
#if defined(QUARN_TEST_NO_THREAD_IN_FORKED_CHILD)
      if (action.activity == &kRunTasks) continue;  // the emulator aborts on the child's thread
#endif
      const bool keys = parent == &kParentAppendsSharedKeys && action.activity == &kReadSharedKeys;
      const int forks = keys ? forksReadingKeys : forksPerPair;
      const std::string expected = action.fatal ? "aborted" : "ok";
      int failures = 0;
      std::string first;
      for (int n = 0; n < forks; ++n) {
        const std::string ended = forkAndRun(action);
        if (ended != expected && failures++ == 0) first = ended;
      }
      EXPECT_EQ(failures, 0) << "parent " << parent->name << ", child "
                             << (action.fatal ? "raising a fatal error" : action.activity->name)
                             << ": " << failures << " of " << forks << " children, first " << first;
    }
  }
  quarn::setDiagnosticHandler(previous);
}
#endif

}  // namespace
