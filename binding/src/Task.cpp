// SPDX-License-Identifier: MIT
#include <QuarnCore/Task.hpp>

#include "Diagnostics.hpp"
#include "Executor.hpp"
#include "Fork.hpp"
#include "ThreadSafety.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace quarn::detail {
namespace {

thread_local bool isExecutorThread = false;

// The process-wide pool. Never destroyed once published: its threads are detached and may
// still be waiting on its members while the process exits, so no destructor may run.
//
// It keeps poolSize_ threads free to run work. Each worker that blocks in syncWait is stood in
// for by another (started unless a surplus one is still around); a worker that finds nothing
// to do while there are more than poolSize_ + blocked_ retires.
class Executor {
public:
  static Executor& shared() {
    Executor* executor = current.load(std::memory_order_acquire);  // (X2) pairs with (X1)
    if (executor != nullptr) {
      return *executor;
    }
    auto* fresh = new Executor();
    // (X1) publishes the pool made here, pairs with (X2) and the fork step's (X3); its failure
    // load is an (X2) of the pool another thread published
    if (!current.compare_exchange_strong(executor, fresh, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
      delete fresh;  // another thread's pool came first; this one has no thread yet
      return *executor;
    }
    fresh->start();
    return *fresh;
  }

  void post(std::coroutine_handle<> coroutine) {
    {
      const internal::LockGuard lock(mutex_);
      ready_.push_back(coroutine);
    }
    readyChanged_.notify_one();
  }

  void postAt(std::chrono::steady_clock::time_point deadline, std::coroutine_handle<> coroutine) {
    const internal::LockGuard lock(mutex_);
    if (!timerThreadStarted_) {
      startThread([this] { runTimers(); });
      timerThreadStarted_ = true;
    }
    timers_.emplace(deadline, coroutine);
    timersChanged_.notify_one();
  }

  void beginBlocking() noexcept {
    const internal::LockGuard lock(mutex_);
    ++blocked_;
    if (workers_ >= poolSize_ + blocked_) {
      return;  // a surplus worker has not retired yet and stands in
    }
    // With every worker blocked, nothing could run the work they wait for.
    if (!startWorkerLocked() && workers_ == blocked_) {
      fatalError("the task executor could not start a thread in place of one blocked in syncWait");
    }
  }

  void endBlocking() noexcept {
    {
      const internal::LockGuard lock(mutex_);
      --blocked_;
      if (workers_ <= poolSize_ + blocked_) {
        return;
      }
    }
    readyChanged_.notify_one();  // an idle worker, if any, is now surplus and retires
  }

  ExecutorSnapshot snapshot() {
    const internal::LockGuard lock(mutex_);
    return {poolSize_, workers_, blocked_, timers_.size(), timerWaits_};
  }

  // Around fork(): the pool's lock is held across it. In the child only the forking thread
  // lives on and the pool's threads are gone: the pool is left as it is, still reachable (so
  // leak checkers stay quiet), and the next use starts another.
  // The pool locked is remembered: another may be published while the fork is under way.
  static void lockForFork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
    lockedForFork = current.load(std::memory_order_acquire);  // (X3) pairs with (X1)
    if (lockedForFork != nullptr) lockedForFork->mutex_.lock();
  }
  static void unlockInParent() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
    if (lockedForFork != nullptr) lockedForFork->mutex_.unlock();
  }
  static void forgetInChild() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
    if (lockedForFork != nullptr) lockedForFork->mutex_.unlock();
    // No partner: the child has one thread; acq_rel as (X1), whose slot it empties.
    if (Executor* old = current.exchange(nullptr, std::memory_order_acq_rel)) {
      old->abandonedBefore_ = abandoned;
      abandoned = old;
    }
    isExecutorThread = false;
  }

private:
  Executor() : poolSize_(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)) {}

  void start() {
    const internal::LockGuard lock(mutex_);
    while (workers_ < poolSize_ && startWorkerLocked()) {
    }
    if (workers_ == 0) {
      fatalError("the task executor could not start a thread");
    }
    poolSize_ = workers_;  // run with the threads the system gave
  }

  bool startWorkerLocked() noexcept QUARN_REQUIRES(mutex_) {
    try {
      startThread([this] { runWorker(); });
    } catch (const std::exception&) {
      return false;
    }
    ++workers_;
    return true;
  }

  template <class Body>
  static void startThread(Body body) {
    std::thread(std::move(body)).detach();
  }

  void runWorker() {
    isExecutorThread = true;
    internal::UniqueLock lock(mutex_);
    for (;;) {
      if (ready_.empty()) {
        if (workers_ > poolSize_ + blocked_) {
          --workers_;
          return;
        }
        readyChanged_.wait(lock.native());
        continue;
      }
      const std::coroutine_handle<> next = ready_.front();
      ready_.pop_front();
      lock.unlock();
      next.resume();
      lock.lock();
    }
  }

  // Moves each sleeping coroutine to the ready queue once its deadline has passed.
  [[noreturn]] void runTimers() {
    internal::UniqueLock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        ++timerWaits_;
        timersChanged_.wait(lock.native());
        continue;
      }
      const auto first = timers_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        ++timerWaits_;
        timersChanged_.wait_until(lock.native(), first->first);
        continue;
      }
      ready_.push_back(first->second);
      timers_.erase(first);
      readyChanged_.notify_one();
    }
  }

  static inline std::atomic<Executor*> current{nullptr};
  static inline Executor* abandoned = nullptr;      // pools that forks left behind, newest first
  static inline Executor* lockedForFork = nullptr;  // by the thread that forks

  internal::Mutex mutex_;
  std::condition_variable readyChanged_;
  std::condition_variable timersChanged_;
  std::deque<std::coroutine_handle<>> ready_ QUARN_GUARDED_BY(mutex_);
  std::multimap<std::chrono::steady_clock::time_point, std::coroutine_handle<>>
      timers_ QUARN_GUARDED_BY(mutex_);
  bool timerThreadStarted_ QUARN_GUARDED_BY(mutex_) = false;
  unsigned poolSize_ QUARN_GUARDED_BY(mutex_);
  unsigned workers_ QUARN_GUARDED_BY(mutex_) = 0;  // started and not retired
  unsigned blocked_ QUARN_GUARDED_BY(mutex_) = 0;  // workers blocked in syncWait
  std::uint64_t timerWaits_ QUARN_GUARDED_BY(mutex_) = 0;
  Executor* abandonedBefore_ = nullptr;  // written only in a forked child
};

// Tells the executor that the calling worker blocks for as long as this lives, so that it keeps
// another thread running in its place meanwhile.
class ExecutorBlockingRegion {
public:
  ExecutorBlockingRegion() noexcept { Executor::shared().beginBlocking(); }
  ~ExecutorBlockingRegion() { Executor::shared().endBlocking(); }
  ExecutorBlockingRegion(const ExecutorBlockingRegion&) = delete;
  ExecutorBlockingRegion& operator=(const ExecutorBlockingRegion&) = delete;
};

}  // namespace

const fork::Step fork::kExecutorStep =
    fork::step(Executor::lockForFork, Executor::unlockInParent, Executor::forgetInChild);

// The waiter may destroy it as soon as set() has unlocked, so set() touches nothing afterwards.
class SyncWaitEvent {
public:
  void set() noexcept {
    const internal::LockGuard lock(mutex_);
    done_ = true;
    doneChanged_.notify_one();
  }
  void wait() noexcept {
    internal::UniqueLock lock(mutex_);
    while (!done_) doneChanged_.wait(lock.native());
  }
  bool isSet() noexcept {
    const internal::LockGuard lock(mutex_);
    return done_;
  }

private:
  internal::Mutex mutex_;
  std::condition_variable doneChanged_;
  bool done_ QUARN_GUARDED_BY(mutex_) = false;
};

void signalSyncWait(SyncWaitEvent& event) noexcept { event.set(); }

void runSyncWait(std::coroutine_handle<> driver, SyncWaitEvent*& event) noexcept {
  SyncWaitEvent done;
  event = &done;
  driver.resume();
  if (onExecutorThread() && !done.isSet()) {
    // The task may need an executor thread to finish, and this one is about to block.
    ExecutorBlockingRegion blocking;
    done.wait();
  } else {
    done.wait();
  }
}

void executorPost(std::coroutine_handle<> coroutine) { Executor::shared().post(coroutine); }

void executorPostAt(std::chrono::steady_clock::time_point deadline,
                    std::coroutine_handle<> coroutine) {
  Executor::shared().postAt(deadline, coroutine);
}

bool onExecutorThread() noexcept { return isExecutorThread; }

void refuseEmptyTask(EmptyTaskUse use) noexcept {
  fatalError(use == EmptyTaskUse::awaited
                 ? "Cannot await an empty quarn::Task (it was moved from)"
                 : "syncWait was given an empty quarn::Task (it was moved from)");
}

ExecutorSnapshot executorSnapshot() { return Executor::shared().snapshot(); }

}  // namespace quarn::detail
