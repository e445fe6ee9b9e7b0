// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include <QuarnCore/Lifecycle.hpp>

#include <thread>

using Lifecycle = FakeCoreTest;
using LifecycleDeathTest = FakeCoreTest;

// Checks the process-level functions against the fake core: what reaches it, how often, and from
// which thread. Calls are made on the test's main thread except where a case starts a thread to
// show that the function refuses it, or, for lastError, accepts it.
TEST_F(Lifecycle, InitializePassesTheProcessArgumentsOnceThenOnlyWarns) {
  testing::internal::CaptureStdout();
  quarn::initialize();
  // Exiting does not make a new initialize possible: of the three initialize calls, the two after
  // this point only warn, and the core sees one init.
  quarn::exit();
  quarn::initialize();
  quarn::initialize();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: initialize() called multiple times\n"
            "Warning: initialize() called multiple times\n");
  EXPECT_EQ(core.count("quarn_swift_init"), 1u);
  EXPECT_EQ(core.count("quarn_swift_exit"), 1u);
  // The vector is the process's own array, not a copy.
  EXPECT_EQ(core.initArgc, testing::internal::GetArgvs().size());
  ASSERT_NE(core.initArgv, nullptr);
  EXPECT_EQ(std::string(core.initArgv[0]), testing::internal::GetArgvs()[0]);
}

TEST_F(Lifecycle, PollAndExitReachTheCoreWithoutInitialize) {
  quarn::poll();
  quarn::exit();
  EXPECT_EQ(core.calls(), (Calls{"quarn_swift_poll()", "quarn_swift_exit()"}));
}

TEST_F(Lifecycle, LastErrorCopiesTheCoreTextOrGivesEmpty) {
  EXPECT_EQ(quarn::lastError(), "");
  core.lastError = "quarn_fmtx4_inverse: singular matrix";
  std::string fromThread;
  std::thread([&] { fromThread = quarn::lastError(); }).join();  // no thread check
  EXPECT_EQ(fromThread, "quarn_fmtx4_inverse: singular matrix");
}

TEST_F(LifecycleDeathTest, OffMainThreadCallsStopTheProcess) {
  struct Case {
    void (*call)();
    const char* message;
  } const cases[] = {{quarn::initialize, "initialize\\(\\) must be called on the main thread"},
                     {quarn::poll, "poll\\(\\) must be called on the main thread"},
                     {quarn::exit, "exit\\(\\) must be called on the main thread"}};
  for (const auto& c : cases) {
    // The thread is started inside the death statement, so it runs in the child process and its
    // failure ends that child rather than the test program.
    EXPECT_DEATH({ std::thread([&] { c.call(); }).join(); }, c.message);
  }
}
