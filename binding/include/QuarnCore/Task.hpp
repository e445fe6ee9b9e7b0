// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// A small coroutine task facility: quarn::Task<T>, the shared executor, and syncWait.
///
/// \code{.cpp}
/// quarn::Task<int> answer() {
///   co_await quarn::resumeOnExecutor();   // continue on one of the executor's threads
///   co_await quarn::sleepFor(std::chrono::milliseconds(5));
///   co_return 42;
/// }
/// int value = quarn::syncWait(answer());  // blocks ordinary code until the task is done
/// \endcode
///
/// The shared executor is a process-wide pool of max(2, hardware threads) threads, at most 8,
/// started on first use and never stopped: its threads are detached and idle on a condition
/// variable, so they never keep the process from exiting. While one of its threads is blocked
/// in syncWait, another thread stands in for it, and retires once it is no longer needed. A
/// child process made by fork() starts a pool of its own on first use; work that was pending
/// in the parent's pool stays behind.

#include <QuarnCore/Export.hpp>

#include <atomic>
#include <chrono>
#include <concepts>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quarn {

template <class T = void>
class Task;

namespace detail {

/// Resumes `coroutine` on one of the shared executor's threads.
QUARN_API void executorPost(std::coroutine_handle<> coroutine);
/// Resumes `coroutine` on one of the shared executor's threads once `deadline` has passed.
QUARN_API void executorPostAt(std::chrono::steady_clock::time_point deadline,
                              std::coroutine_handle<> coroutine);
/// Whether the calling thread is one of the shared executor's threads.
QUARN_API bool onExecutorThread() noexcept;

enum class EmptyTaskUse { awaited, syncWaited };
/// Stops the process with a message naming the empty task and what was done with it.
[[noreturn]] QUARN_API void refuseEmptyTask(EmptyTaskUse use) noexcept;

/// What wakes the thread blocked in syncWait. It lives in the library, so that this header
/// needs no mutex or condition variable.
class SyncWaitEvent;
/// Wakes the thread blocked on `event`. That thread may destroy the event as soon as this has
/// let go of it, so nothing of it is touched afterwards.
QUARN_API void signalSyncWait(SyncWaitEvent& event) noexcept;
/// Points `event` at a fresh event, resumes `driver`, and blocks the calling thread until the
/// driver has signalled that event. On an executor thread, the executor keeps another thread
/// running in its place meanwhile, in case the task needs one to finish.
QUARN_API void runSyncWait(std::coroutine_handle<> driver, SyncWaitEvent*& event) noexcept;

// A task and its awaiter meet twice: when the awaiter has finished suspending and when the
// task has finished running. Whichever comes second continues the awaiter, so a task that
// completes without suspending continues its awaiter without a nested resume (the stack
// does not grow, also where the compiler emits no tail call for a symmetric transfer), and
// one that completes later, on another thread, transfers to it symmetrically.
class TaskPromiseBase {
public:
  // Lazy: a task runs only once it is awaited.
  std::suspend_always initial_suspend() const noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) noexcept {
      TaskPromiseBase& promise = finished.promise();
      if (promise.arriveSecond()) {
        return promise.continuation_;
      }
      return std::noop_coroutine();  // the awaiter is still in await_suspend and continues
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }

  /// Runs the task until it first suspends or completes; true if the awaiter must suspend.
  bool startAwaitedBy(std::coroutine_handle<> awaiter, std::coroutine_handle<> task) noexcept {
    continuation_ = awaiter;
    task.resume();
    return !arriveSecond();
  }

private:
  // (K1) pairs with itself on the other side: whichever arrives second sees what the first
  // wrote (the continuation, or the task's result) and resumes the awaiter.
  bool arriveSecond() noexcept { return met_.exchange(true, std::memory_order_acq_rel); }

  std::coroutine_handle<> continuation_;
  std::atomic<bool> met_{false};
};

template <class T>
class TaskPromise final : public TaskPromiseBase {
public:
  Task<T> get_return_object() noexcept;

  template <class U = T>
    requires std::convertible_to<U&&, T>
  void return_value(U&& value) noexcept(std::is_nothrow_constructible_v<T, U&&>) {
    result_.template emplace<1>(std::forward<U>(value));
  }
  void unhandled_exception() noexcept { result_.template emplace<2>(std::current_exception()); }

  T takeResult() {
    if (result_.index() == 2) {
      std::rethrow_exception(std::get<2>(result_));
    }
    return std::move(std::get<1>(result_));
  }

private:
  std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class TaskPromise<void> final : public TaskPromiseBase {
public:
  Task<void> get_return_object() noexcept;

  void return_void() const noexcept {}
  void unhandled_exception() noexcept { failure_ = std::current_exception(); }

  void takeResult() const {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

private:
  std::exception_ptr failure_;
};

}  // namespace detail

/// A lazy coroutine task producing a T (or nothing, for Task<void>). It starts when it is
/// awaited, runs on the awaiting thread until it suspends, and continues its awaiter on
/// whichever thread it completes. An exception that leaves the coroutine is stored and
/// rethrown from the co_await (or from syncWait). Move-only; await a task once. Awaiting an
/// empty (moved-from) task stops the process with a message.
template <class T>
class [[nodiscard]] Task {
  static_assert(std::is_void_v<T> || (std::is_object_v<T> && !std::is_array_v<T>),
                "quarn::Task<T> holds void or an object type, not a reference or an array");

public:
  /// What the compiler builds the coroutine around; no interface of its own.
  using promise_type = detail::TaskPromise<T>;

  /// Takes over `other`'s coroutine; `other` is left empty.
  Task(Task&& other) noexcept : coroutine_(std::exchange(other.coroutine_, {})) {}
  /// Destroys this task's coroutine, if any, and takes over `other`'s.
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      destroy();
      coroutine_ = std::exchange(other.coroutine_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  /// Destroys the coroutine frame (a task never awaited never runs).
  ~Task() { destroy(); }

  /// Starts the task on the awaiting thread; the co_await yields its result or rethrows.
  auto operator co_await() & noexcept { return awaiter(); }
  /// As the lvalue form; the task object must still outlive the co_await expression.
  auto operator co_await() && noexcept { return awaiter(); }

private:
  friend promise_type;
  template <class U>
  friend U syncWait(Task<U> task);

  struct Awaiter {
    std::coroutine_handle<promise_type> coroutine;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) const noexcept {
      return coroutine.promise().startAwaitedBy(awaiting, coroutine);
    }
    T await_resume() const { return coroutine.promise().takeResult(); }
  };

  explicit Task(std::coroutine_handle<promise_type> coroutine) noexcept : coroutine_(coroutine) {}

  Awaiter awaiter() const noexcept {
    if (!coroutine_) {
      detail::refuseEmptyTask(detail::EmptyTaskUse::awaited);
    }
    return Awaiter{coroutine_};
  }

  void destroy() noexcept {
    if (coroutine_) {
      coroutine_.destroy();
    }
  }

  std::coroutine_handle<promise_type> coroutine_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this));
}

struct ExecutorAwaiter {
  // Already on the executor: nothing to leave, so no hop.
  bool await_ready() const noexcept { return onExecutorThread(); }
  void await_suspend(std::coroutine_handle<> coroutine) const { executorPost(coroutine); }
  void await_resume() const noexcept {}
};

/// `duration` from now, held within the clock's range: a duration that would pass the
/// clock's last instant ends there, and a negative one ends now.
inline std::chrono::steady_clock::time_point
deadlineAfter(std::chrono::nanoseconds duration) noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  if (duration <= std::chrono::nanoseconds::zero()) {
    return now;
  }
  if (duration >= Clock::time_point::max() - now) {
    return Clock::time_point::max();
  }
  return now + duration;
}

struct SleepAwaiter {
  std::chrono::nanoseconds duration;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> coroutine) const {
    executorPostAt(deadlineAfter(duration), coroutine);
  }
  void await_resume() const noexcept {}
};

/// The coroutine through which syncWait awaits a task: it signals the event only once it has
/// suspended for the last time, so its frame can then be destroyed by the waiting thread.
class SyncWaitDriver {
public:
  struct promise_type {
    SyncWaitEvent* event = nullptr;

    SyncWaitDriver get_return_object() noexcept {
      return SyncWaitDriver(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() const noexcept { return {}; }
    auto final_suspend() const noexcept {
      struct Signal {
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<promise_type> done) const noexcept {
          signalSyncWait(*done.promise().event);
        }
        void await_resume() const noexcept {}
      };
      return Signal{};
    }
    void return_void() const noexcept {}
    void unhandled_exception() const noexcept { std::terminate(); }  // the body catches all
  };

  SyncWaitDriver(SyncWaitDriver&& other) noexcept
      : coroutine_(std::exchange(other.coroutine_, {})) {}
  SyncWaitDriver& operator=(SyncWaitDriver&&) = delete;
  ~SyncWaitDriver() {
    if (coroutine_) {
      coroutine_.destroy();
    }
  }

  void runAndWait() noexcept { runSyncWait(coroutine_, coroutine_.promise().event); }

private:
  explicit SyncWaitDriver(std::coroutine_handle<promise_type> coroutine) noexcept
      : coroutine_(coroutine) {}

  std::coroutine_handle<promise_type> coroutine_;
};

// GCC (12 at least) warns -Wzero-as-null-pointer-constant in the code it generates for every
// coroutine, even an empty one, in each consumer that enables it. Nothing in the source can
// avoid it, so the coroutines in these headers turn it off for themselves only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#endif
template <class T>
SyncWaitDriver syncWaitBody(Task<T>& task, std::optional<T>& value, std::exception_ptr& failure) {
  try {
    value.emplace(co_await task);
  } catch (...) {
    failure = std::current_exception();
  }
}

inline SyncWaitDriver syncWaitBody(Task<void>& task, std::exception_ptr& failure) {
  try {
    co_await task;
  } catch (...) {
    failure = std::current_exception();
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace detail

/// Continues the awaiting coroutine on one of the shared executor's threads; when it already
/// runs on one, it simply continues.
inline detail::ExecutorAwaiter resumeOnExecutor() noexcept { return {}; }

/// Suspends the awaiting coroutine for at least `duration`, then continues it on one of the
/// shared executor's threads. A zero or negative duration continues it at once; one that
/// reaches past the steady clock's range never ends.
inline detail::SleepAwaiter sleepFor(std::chrono::nanoseconds duration) noexcept {
  return {duration};
}

/// Runs `task` to completion, blocking the calling thread, and returns its result or rethrows
/// its exception. It may be called on an executor thread too, nested to any depth: while such
/// a thread is blocked here, the executor runs another in its place. An empty (moved-from)
/// task stops the process with a message.
template <class T>
T syncWait(Task<T> task) {
  if (!task.coroutine_) {
    detail::refuseEmptyTask(detail::EmptyTaskUse::syncWaited);
  }
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    detail::syncWaitBody(task, failure).runAndWait();
    if (failure) {
      std::rethrow_exception(failure);
    }
  } else {
    std::optional<T> value;
    detail::syncWaitBody(task, value, failure).runAndWait();
    if (failure) {
      std::rethrow_exception(failure);
    }
    return std::move(*value);
  }
}

}  // namespace quarn
