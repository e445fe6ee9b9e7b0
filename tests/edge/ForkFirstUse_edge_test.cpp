// SPDX-License-Identifier: MIT
// fork() while another thread is in the middle of a one-time construction of the library
// (the object registry, the stored-callable table): the child must be able
// to use what was being built. Each case runs in a fresh process (a death test, which
// re-executes this program), where nothing has been built yet; a thread starts the first use
// and is held inside the construction, at its first allocation, until a while after the fork
// began. A child whose first use waits for a construction that no thread of it will finish
// is killed by its pid after its bound, and the case fails.
#include "Sanitizers.hpp"

#include "ObjectRegistry.hpp"

#include <QuarnCore/VarMap.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string_view>
#include <thread>

#if !defined(QUARN_TEST_NO_FORK)

namespace {

// The allocation hook: the next allocation on a thread that sets holdNextAllocation waits,
// with `held` set, until `released`. Every other allocation goes straight to malloc.
constinit thread_local bool holdNextAllocation = false;
std::atomic<bool> held{false};
std::atomic<bool> released{false};

void waitIfHeld() noexcept {
  if (!holdNextAllocation) [[likely]] {
    return;
  }
  holdNextAllocation = false;
  held.store(true);
  while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void* operator new(std::size_t size) {
  waitIfHeld();
  if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

namespace {

// Waits for the child at most `bound`; one still running then is killed by its pid.
// "ok", "hung" or how it ended otherwise.
const char* waitBounded(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0) return "waitpid failed";
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "ok";
  return WIFEXITED(status) ? "exit code" : "killed by a signal";
}

// In the fresh process: a thread makes the first use and is held inside the construction;
// this thread forks meanwhile and the child makes a use of its own. Exits 0 when the child
// finished within its bound.
[[noreturn]] void forkDuringFirstUse(void (*firstUse)(), void (*childUse)()) {
  std::thread user(firstUse);  // it sets holdNextAllocation where the construction begins
  while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The construction goes on a while after the fork began: a fork that waits for it returns
  // once it is done.
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released.store(true);
  });
  const pid_t pid = fork();
  if (pid == 0) {
    childUse();
    _exit(0);
  }
  const char* ended = pid < 0 ? "fork failed" : waitBounded(pid, std::chrono::seconds(10));
  releaser.join();
  user.join();
  std::fprintf(stderr, "child: %s\n", ended);
  std::_Exit(ended == std::string_view("ok") ? 0 : 1);
}

using quarn::detail::QuarnObjectRegistry;

void useRegistry() { (void)QuarnObjectRegistry::shared().size(); }

// Stores a callable held in an Any: only the stored-callable table knows its type.
void storeHeldCallable() {
  const quarn::Any callable = std::function<void(std::int64_t)>([](std::int64_t) {});
  auto map = quarn::VarMap::create();
  map->set("f", callable);
}

struct FirstUse {
  const char* what;
  void (*heldInside)();  // sets holdNextAllocation where the construction begins
  void (*inChild)();
};

const FirstUse kFirstUses[] = {
    {"the object registry",
     [] {
       holdNextAllocation = true;
       useRegistry();
     },
     useRegistry},
    {"the stored-callable table",
     [] {
       // Everything else it uses is built first, so that the table is what is held.
       const quarn::Any callable = std::function<void(std::int64_t)>([](std::int64_t) {});
       useRegistry();
       auto map = quarn::VarMap::create();
       holdNextAllocation = true;
       map->set("f", callable);
     },
     storeHeldCallable},
};

TEST(ForkEdge, AChildForkedDuringAOneTimeConstructionUsesIt) {
  for (const FirstUse& use : kFirstUses) {
    SCOPED_TRACE(use.what);
    EXPECT_EXIT(forkDuringFirstUse(use.heldInside, use.inChild), testing::ExitedWithCode(0), "");
  }
}

}  // namespace

#else

TEST(ForkEdge, AChildForkedDuringAOneTimeConstructionUsesIt) {
  GTEST_SKIP() << "the sanitizers' runtimes do not survive a fork of a multi-threaded process";
}

#endif
