// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"
#include "Sanitizers.hpp"

#include "CallbackManager.hpp"

#include <QuarnCore/SwiftCallback.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using quarn::Any;
using quarn::SwiftCallback;
using quarn::SwiftCallback1;
using quarn::SwiftCallback2;
using quarn::SwiftCallback3;
using quarn::detail::SwiftCallbackManager;

class CallbackManagerContract : public FakeCoreTest {
protected:
  std::string captured() { return testing::internal::GetCapturedStdout(); }

  // Registrations until the table grows once.
  static void grow(SwiftCallbackManager& manager) {
    const std::size_t before = manager.capacity();
    while (manager.capacity() == before) (void)SwiftCallback::create([] {});
  }
};

TEST_F(CallbackManagerContract, ConcurrentFirstUsesHandTheEntryPointsOverOnce) {
  // A stored invoker means an earlier test in this process already caused the handover, so there
  // is no first use left to race for.
  if (core.invoker1 != nullptr) {
    GTEST_SKIP() << "needs a process of its own (ctest runs every test in one)";
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] { (void)SwiftCallback::create([] {}); });
  }
  for (auto& thread : threads) thread.join();
  // The name given here also selects the longer _2arg and _3arg names. Comparing the whole list
  // means a second handover by any of the eight threads would show up as extra entries.
  EXPECT_EQ(core.callsTo("quarn_register_swift_callback_invoker"),
            (Calls{"quarn_register_swift_callback_invoker()",
                   "quarn_register_swift_callback_invoker_2arg()",
                   "quarn_register_swift_callback_invoker_3arg()"}));
}

TEST_F(CallbackManagerContract, UnknownIdsAndWrongClassesAreIgnoredSilently) {
  int runs = 0;
  (void)SwiftCallback1::create([&](Any) { ++runs; });       // id 1
  (void)SwiftCallback2::create([&](Any, Any) { ++runs; });  // id 2
  (void)SwiftCallback::create([&] { ++runs; });             // id 3
  const CoreHandle a = fake::handle(70);
  // Creating the objects made core calls of its own; dropping them lets the final check prove that
  // ignored invocations do not even decode a handle.
  core.clearCalls();
  testing::internal::CaptureStdout();
  core.invoker1(99, a);
  core.invoker2(99, a, a);
  core.invoker3(99, a, a, a);
  core.invoker2(1, a, a);     // one-argument object on the two-argument path
  core.invoker3(2, a, a, a);  // two-argument object on the three-argument path
  core.invoker2(3, a, a);
  core.invoker3(1, a, a, a);
  EXPECT_EQ(captured(), "");
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(core.calls().empty());
}

TEST_F(CallbackManagerContract, ReusedIdRoutesToTheNewestObjectAndKeepsTheReplacedOneAlive) {
  core.callbackId = [](CoreHandle) { return std::uint64_t{7}; };
  int older = 0, newer = 0;
  // Only a weak pointer is kept, so the application's reference ends with this statement and
  // whatever keeps the object alive afterwards is the manager.
  std::weak_ptr<SwiftCallback> first = SwiftCallback::create([&] { ++older; });
  std::weak_ptr<SwiftCallback> second = SwiftCallback::create([&] { ++newer; });
  core.invoker1(7, nullptr);
  EXPECT_EQ(older, 0);
  EXPECT_EQ(newer, 1);
  // The replaced object is never destroyed, so its destructor cannot remove the newer entry.
  EXPECT_FALSE(first.expired());
  EXPECT_FALSE(second.expired());
}

TEST_F(CallbackManagerContract, UnregisterRemovesAnEntryOnlyForTheObjectItHolds) {
  auto& manager = SwiftCallbackManager::shared();
  core.callbackId = [](CoreHandle) { return std::uint64_t{1}; };
  auto replaced = SwiftCallback::create([] {});
  auto held = SwiftCallback::create([] {});  // the same id: replaces the first
  core.callbackId = [](CoreHandle) { return std::uint64_t{2}; };
  auto other = SwiftCallback::create([] {});
  // This object carries id 1, but the entry for 1 now holds the later object. Removing by id alone
  // would take away the wrong registration.
  manager.unregisterCallback(*replaced);
  EXPECT_EQ(manager.find(1), held.get());
  manager.unregisterCallback(*held);
  EXPECT_EQ(manager.find(1), nullptr);
  EXPECT_EQ(manager.find(2), other.get());
  // An id can come back after removal.
  manager.keepRegistered(held);
  EXPECT_EQ(manager.find(1), held.get());
}

TEST_F(CallbackManagerContract, EveryOneOfManyRegistrationsIsFoundAcrossGrowth) {
  constexpr int count = 5000;
  // Ids start at 1, so one extra slot lets an id serve as the index; slot 0 stays unused.
  std::vector<int> runs(count + 1, 0);
  for (int i = 1; i <= count; ++i) {
    (void)SwiftCallback::create([&runs, i] { ++runs[i]; });
  }
  for (int i = 1; i <= count; ++i) {
    core.invoker1(static_cast<std::uint64_t>(i), nullptr);
  }
  // Expecting exactly 1 in every slot catches both a lost entry (0) and an id routed to another
  // object (0 in one slot, 2 in another).
  for (int i = 1; i <= count; ++i) {
    ASSERT_EQ(runs[i], 1) << "id " << i;
  }
}

// Lookups take no lock: readers must see whole entries while other threads register and
// grow the table (ThreadSanitizer checks the publication).
TEST_F(CallbackManagerContract, InvocationsDuringRegistrationAndGrowthLoseNothing) {
  constexpr int readers = 4, rounds = 2000, writers = 2, perWriter = 3000;
  std::atomic<int> runs{0};
  (void)SwiftCallback::create([&] { runs.fetch_add(1, std::memory_order_relaxed); });  // id 1
  std::atomic<std::uint64_t> nextId{2};
  // Writers call this concurrently, so the counter is atomic to keep the ids distinct. It is
  // installed before the threads start and after id 1 has been taken by the counting callback.
  core.callbackId = [&](CoreHandle) { return nextId.fetch_add(1); };
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < perWriter; ++i) (void)SwiftCallback::create([] {});
    });
  }
  for (int t = 0; t < readers; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) core.invoker1(1, nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), readers * rounds);
  // With the writers joined, nextId is one past the last id given out: 2 + 2 * 3000 = 6002, so ids
  // 2 to 6001 are looked up.
  for (std::uint64_t id = 2; id < nextId.load(); ++id) {
    ASSERT_NE(SwiftCallbackManager::shared().find(id), nullptr) << "id " << id;
  }
}

// A replaced table goes back once every thread that looks ids up has moved past it: at once
// when the only other reader has exited, not while a reader that looked up before the growth
// is idle, and once that reader has looked up again.
TEST_F(CallbackManagerContract, ReplacedTablesGoBackOnceNoReaderCanBeProbingThem) {
  auto& manager = SwiftCallbackManager::shared();
  // Ids no other test of this process uses, so that every registration adds an entry.
  std::uint64_t next = std::uint64_t{1} << 40;
  core.callbackId = [&](CoreHandle) { return next++; };
  const std::uint64_t first = next;
  (void)SwiftCallback::create([] {});
  while (manager.capacity() < 1024) grow(manager);  // so that 64 more registrations do not grow it
  std::thread([&] { core.invoker1(first, nullptr); }).join();
  grow(manager);
  EXPECT_EQ(manager.retiredTables(), 0u);

  std::atomic<int> step{0};
  std::thread idle([&] {
    core.invoker1(first, nullptr);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    core.invoker1(first, nullptr);
    step = 3;
    while (step.load() != 4) std::this_thread::yield();
  });
  while (step.load() != 1) std::this_thread::yield();
  grow(manager);
  EXPECT_EQ(manager.retiredTables(), 1u);
  step = 2;
  while (step.load() != 3) std::this_thread::yield();
  for (int i = 0; i < 64; ++i) (void)SwiftCallback::create([] {});  // the manager looks again
  EXPECT_EQ(manager.retiredTables(), 0u);
  step = 4;
  idle.join();
  EXPECT_NE(manager.find(first), nullptr);
}

// In a child forked while another thread's record still names the table before a growth, that
// table goes back at the child's next growth: the thread is not in the child.
TEST_F(CallbackManagerContract, AChildGivesBackTheReaderRecordsOfThreadsItDoesNotHave) {
#if defined(QUARN_TEST_NO_FORK)
  GTEST_SKIP() << "the sanitizers' runtimes do not survive a fork of a multi-threaded process";
#else
  auto& manager = SwiftCallbackManager::shared();
  std::uint64_t next = std::uint64_t{1} << 41;  // ids no other test of this process uses
  core.callbackId = [&](CoreHandle) { return next++; };
  const std::uint64_t first = next;
  (void)SwiftCallback::create([] {});
  std::atomic<int> step{0};
  std::thread idle([&] {
    core.invoker1(first, nullptr);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
  });
  while (step.load() != 1) std::this_thread::yield();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);
    grow(manager);
    _exit(manager.retiredTables() == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  step = 2;
  idle.join();
#endif
}

TEST_F(CallbackManagerContract, CallableMayRegisterAndFireCallbacksWhileItRuns) {
  int inner = 0;
  (void)SwiftCallback::create([&] {
    // This registers and looks up while the lookup for id 1 is still on the stack. A non-recursive
    // lock held across the call would deadlock here.
    auto created = SwiftCallback::create([&] { ++inner; });  // id 2
    core.invoker1(2, nullptr);
  });
  core.invoker1(1, nullptr);
  EXPECT_EQ(inner, 1);
}

TEST_F(CallbackManagerContract, EntryPointsPassArgumentsThroughUnchangedAndInOrder) {
  core.decodeInt = [](CoreHandle h, std::int32_t* out) {
    *out = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(h));
    return quarn_bool{1};
  };
  // All three entry points write to one list with six different numbers, so a swapped, repeated or
  // dropped argument changes the result.
  std::vector<std::int64_t> seen;
  auto record = [&](std::initializer_list<Any> values) {
    for (const Any& v : values) seen.push_back(std::any_cast<std::int64_t>(v));
  };
  (void)SwiftCallback1::create([&](Any a) { record({a}); });
  (void)SwiftCallback2::create([&](Any a, Any b) { record({a, b}); });
  (void)SwiftCallback3::create([&](Any a, Any b, Any c) { record({a, b, c}); });
  core.invoker1(1, fake::handle(3));
  core.invoker2(2, fake::handle(4), fake::handle(5));
  core.invoker3(3, fake::handle(6), fake::handle(7), fake::handle(8));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 4, 5, 6, 7, 8}));
}

using CallbackManagerContractDeathTest = CallbackManagerContract;

TEST_F(CallbackManagerContractDeathTest, ExceptionWithNoCallerToReceiveItStopsTheProcess) {
  (void)SwiftCallback::create([] { throw std::runtime_error("boom from a callable"); });
  (void)SwiftCallback::create([] { throw 42; });
  EXPECT_DEATH(core.invoker1(1, nullptr),
               "QuarnCore fatal error: Uncaught exception in a callback fired by the core: "
               "boom from a callable");
  // Thrown on a second thread, the exception must still end the whole process. A thrown int has no
  // what() text, hence the fixed wording; the parentheses are escaped because the expected text is
  // a regular expression.
  EXPECT_DEATH(std::thread([&] { core.invoker1(2, nullptr); }).join(),
               "Uncaught exception in a callback fired by the core: \\(not a std::exception\\)");
}
