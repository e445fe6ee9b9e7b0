// SPDX-License-Identifier: MIT
// One-time constructions that a fork() cannot catch half done, shared in shape by the binding
// and our core. A function-local static with a constructor is built under the C++ runtime's
// one-time guard, which no fork handler can take: a child forked while another thread builds
// it inherits the guard held, and its own first use waits for good. So each library's
// one-time state is either constant-initialised (NoDestroy, nothing runs at all) or built by
// a OneTime, whose lock its module's fork step takes (ForkHandlers.hpp): the fork then waits
// for a construction under way, and none begins until the fork is over.
#pragma once

#include "ThreadSafety.hpp"

#include <atomic>

namespace quarn::internal {

// Storage for a T that is constant-initialised (T's default constructor is constexpr, so the
// variable can be constinit) and never destroyed: usable from every thread_local and static
// destructor and atexit handler of the process, as a leaked heap object would be.
template <class T>
union NoDestroy {
  constexpr NoDestroy() noexcept : value() {}
  ~NoDestroy() {}  // NOLINT(modernize-use-equals-default): T's never runs; = default is deleted
  NoDestroy(const NoDestroy&) = delete;
  NoDestroy& operator=(const NoDestroy&) = delete;

  T value;
};

// A T made on first use by a maker function and never destroyed, for state that cannot be
// constant-initialised. Constant-initialised itself (declare it constinit), so it needs no
// guard; after the construction a use costs one acquire load, as a static's guard check does.
template <class T>
class OneTime {
public:
  constexpr OneTime() noexcept = default;
  OneTime(const OneTime&) = delete;
  OneTime& operator=(const OneTime&) = delete;

  // The value, made by `make()` (which returns a new T) on the first call; concurrent first
  // calls wait for the one that makes it. An exception from `make` leaves it unmade.
  template <class Make>
  T& get(Make make) {
    if (T* made = value_.load(std::memory_order_acquire)) [[likely]] {  // (O2) pairs with (O1)
      return *made;
    }
    return make_once(make);
  }

  // The value if it has been made, else null; stable while the fork lock is held.
  T* made() const noexcept { return value_.load(std::memory_order_acquire); }  // (O2), as get

  // The module's fork step: taken before the fork (a construction under way ends first),
  // given back on both sides after it.
  void lock_for_fork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
  void unlock_after_fork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

private:
  template <class Make>
  [[gnu::noinline]] T& make_once(Make& make) {
    const LockGuard lock(mutex_);
    T* made = value_.load(std::memory_order_relaxed);  // relaxed: stored only under the lock
    if (made == nullptr) {
      made = make();
      value_.store(made, std::memory_order_release);  // (O1): the T whole before its address
    }
    return *made;
  }

  Mutex mutex_;
  std::atomic<T*> value_{nullptr};
};

}  // namespace quarn::internal
