// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// The awaitable Timer::measure, which needs the task facility:
///
/// \code{.cpp}
/// quarn::Task<float> timed = timer->measure([]() -> quarn::Task<void> {
///   co_await quarn::sleepFor(std::chrono::milliseconds(5));
/// });
/// float seconds = quarn::syncWait(std::move(timed));
/// \endcode

#include <QuarnCore/Task.hpp>
#include <QuarnCore/Timer.hpp>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace quarn {

namespace detail {

template <class F>
  requires AwaitableTimedCallable<F>
struct AwaitableMeasureDefined<F> : std::true_type {};

}  // namespace detail

template <class F>
  requires detail::AwaitableTimedCallable<F> && (detail::requireAwaitableMeasure<F>())
Task<float> Timer::measure(F f) {
  return measureHolding(shared_from_this(), std::move(f));
}

// A coroutine: GCC's warning in its generated code is turned off here as in <Task.hpp>.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#endif
template <class F>
Task<float> Timer::measureHolding(std::shared_ptr<Timer> timer, F f) {
  co_await resumeOnExecutor();
  timer->start();
  std::exception_ptr failure;
  try {
    co_await f();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await resumeOnExecutor();
  timer->end();
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return timer->secsSinceStart();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace quarn
