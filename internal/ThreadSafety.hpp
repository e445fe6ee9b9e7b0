// SPDX-License-Identifier: MIT
// Locks that Clang's thread-safety analysis (-Wthread-safety) checks: a member marked
// QUARN_GUARDED_BY(m) may be touched only with m held, a function marked QUARN_REQUIRES(m)
// only called with it held. Other compilers see plain std::mutex code. Both libraries use
// these, each for its own locks.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QUARN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARN_THREAD_ANNOTATION(x)
#endif

#define QUARN_CAPABILITY(x) QUARN_THREAD_ANNOTATION(capability(x))
#define QUARN_SCOPED_CAPABILITY QUARN_THREAD_ANNOTATION(scoped_lockable)
#define QUARN_GUARDED_BY(x) QUARN_THREAD_ANNOTATION(guarded_by(x))
#define QUARN_PT_GUARDED_BY(x) QUARN_THREAD_ANNOTATION(pt_guarded_by(x))
#define QUARN_REQUIRES(...) QUARN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUARN_EXCLUDES(...) QUARN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUARN_ACQUIRE(...) QUARN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUARN_RELEASE(...) QUARN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUARN_TRY_ACQUIRE(...) QUARN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QUARN_RETURN_CAPABILITY(x) QUARN_THREAD_ANNOTATION(lock_returned(x))
// For what the analysis cannot follow (a lock taken in one fork step, given back in another).
#define QUARN_NO_THREAD_SAFETY_ANALYSIS QUARN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quarn::internal {

// A std::mutex the analysis knows. Constant-initialised and trivially destructible, as
// std::mutex is with glibc, so usable at every point of a thread's and the process's life.
class QUARN_CAPABILITY("mutex") Mutex {
public:
  constexpr Mutex() noexcept = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() QUARN_ACQUIRE() { native_.lock(); }
  void unlock() QUARN_RELEASE() { native_.unlock(); }
  bool try_lock() QUARN_TRY_ACQUIRE(true) { return native_.try_lock(); }

private:
  friend class UniqueLock;
  std::mutex native_;
};

// Holds the mutex for its scope.
class QUARN_SCOPED_CAPABILITY LockGuard {
public:
  explicit LockGuard(Mutex& mutex) QUARN_ACQUIRE(mutex) : mutex_(mutex) { mutex.lock(); }
  ~LockGuard() QUARN_RELEASE() { mutex_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

private:
  Mutex& mutex_;
};

// Holds the mutex for its scope except while unlocked; waits on a std::condition_variable
// through native(), which gives the mutex back held.
class QUARN_SCOPED_CAPABILITY UniqueLock {
public:
  explicit UniqueLock(Mutex& mutex) QUARN_ACQUIRE(mutex) : lock_(mutex.native_) {}
  ~UniqueLock() QUARN_RELEASE() = default;
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() QUARN_ACQUIRE() { lock_.lock(); }
  void unlock() QUARN_RELEASE() { lock_.unlock(); }
  std::unique_lock<std::mutex>& native() noexcept { return lock_; }

private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace quarn::internal
