// SPDX-License-Identifier: MIT
// Start, frame clock and stop of the core.
#include "Fork.hpp"
#include "OneTime.hpp"
#include "ThreadSafety.hpp"
#include "Types.hpp"

#include <string>
#include <vector>

namespace quarn::core {
namespace {

enum class State { NotStarted, Running, Stopped };

// init, poll and exit are rare and serialised by this lock; the frame clock they write is
// read lock-free by quarn_timer_get_sync_time.
struct Lifecycle {
  internal::Mutex mutex;
  State state QUARN_GUARDED_BY(mutex) = State::NotStarted;
  Clock::time_point start QUARN_GUARDED_BY(mutex){};
  std::vector<std::string> arguments QUARN_GUARDED_BY(mutex);  // kept for the core's own use
};

// Constant-initialised, so that no first use builds it (out of memory, that would throw out of a
// C function), and never destroyed: threads may still poll or read while the process exits.
constinit internal::NoDestroy<Lifecycle> instance;

Lifecycle& lifecycle() noexcept { return instance.value; }

// Seconds since init as of the latest poll. Relaxed: a lone value, read as a frame clock.
std::atomic<float> sync_time{0.0f};

void lock_for_fork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { lifecycle().mutex.lock(); }
void unlock_after_fork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { lifecycle().mutex.unlock(); }

}  // namespace

const fork::Step fork::kLifecycleStep =
    fork::step(lock_for_fork, unlock_after_fork, unlock_after_fork);

}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

// A later init records the new arguments and restarts the clock, also after exit.
void quarn_swift_init(int32_t argc, char** argv) {
  std::vector<std::string> arguments;
  try {
    for (int32_t i = 0; argv != nullptr && i < argc && argv[i] != nullptr; ++i) {
      arguments.emplace_back(argv[i]);
    }
  } catch (...) {
    set_alloc_error(__func__);
    arguments.clear();
  }
  Lifecycle& core = lifecycle();
  const quarn::internal::LockGuard lock(core.mutex);
  core.arguments.swap(arguments);
  core.start = Clock::now();
  core.state = State::Running;
  sync_time.store(0.0f, std::memory_order_relaxed);
}

void quarn_swift_poll(void) {
  Lifecycle& core = lifecycle();
  const quarn::internal::LockGuard lock(core.mutex);
  if (core.state != State::Running) {
    set_error(__func__, {core.state == State::NotStarted ? "the core is not initialised"
                                                         : "the core has exited"});
    return;
  }
  sync_time.store(std::chrono::duration<float>(Clock::now() - core.start).count(),
                  std::memory_order_relaxed);
}

// Objects stay usable after exit so that their owners can still release them.
void quarn_swift_exit(void) {
  Lifecycle& core = lifecycle();
  const quarn::internal::LockGuard lock(core.mutex);
  core.state = State::Stopped;
}

// Relaxed: a lone value, written under the lock; nothing else is read through it.
float quarn_timer_get_sync_time(void) { return sync_time.load(std::memory_order_relaxed); }

}  // extern "C"
