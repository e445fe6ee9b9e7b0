// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// Timer, the core's timer, and measure() for plain callables (the awaitable one is in
/// TimerTask.hpp).

#include <QuarnCore/ObjectWrapper.hpp>

#include <concepts>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn {

// Declared only: a timer alone does not bring in the task facility (<QuarnCore/Task.hpp>).
template <class T>
class Task;

namespace detail {

/// A callable that Timer::measure runs directly: no arguments, returns void.
template <class F>
concept PlainTimedCallable = std::invocable<F> && std::is_void_v<std::invoke_result_t<F>>;

/// A callable that the awaitable Timer::measure awaits: no arguments, returns Task<void>.
template <class F>
concept AwaitableTimedCallable = std::invocable<std::decay_t<F>&> &&
                                 std::same_as<std::invoke_result_t<std::decay_t<F>&>, Task<void>>;

/// Whether the awaitable Timer::measure is defined for `F`: <QuarnCore/TimerTask.hpp>, which
/// defines it, says so.
template <class F>
struct AwaitableMeasureDefined : std::false_type {};

/// True; or, where the definition is missing, a compile-time error naming the header instead
/// of a link error.
template <class F>
consteval bool requireAwaitableMeasure() {
  static_assert(AwaitableMeasureDefined<F>::value,
                "Timer::measure with a callable returning quarn::Task<void> needs "
                "#include <QuarnCore/TimerTask.hpp>");
  return true;
}

}  // namespace detail

/// A timer held by the core ("quarn::Timer"), in seconds. All timekeeping happens in the
/// core; every operation is a fresh core call.
// The times are the core's [C34].
class QUARN_API Timer final : public QuarnObject, public std::enable_shared_from_this<Timer> {
public:
  /// A new core timer, not started.
  [[nodiscard]] static std::shared_ptr<Timer> create();

  /// Library only (the pass key): timers come from create().
  Timer(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}

  /// Starts (or restarts) the measurement. One core call.
  void start() noexcept { quarn_timer_start(handle()); }
  /// Ends the measurement; secsSinceStart() then keeps the interval. One core call.
  void end() noexcept { quarn_timer_end(handle()); }
  /// Seconds since start(): the running time while running, the interval after end(), 0
  /// before the first start(). One core call.
  float secsSinceStart() const noexcept { return quarn_timer_secs_since_start(handle()); }
  /// The core's process-wide sync time, advanced by quarn::poll(). Needs no Timer.
  static float syncTime() noexcept { return quarn_timer_get_sync_time(); }

  /// Times one run of `f`: start(), f(), end(), then returns secsSinceStart(). If `f` throws,
  /// end() still runs and the exception propagates; no time is read then.
  template <class F>
    requires detail::PlainTimedCallable<F>
  float measure(F&& f) {
    start();
    try {
      std::forward<F>(f)();  // std::invoke without arguments, minus <functional>
    } catch (...) {
      end();
      throw;
    }
    end();
    return secsSinceStart();
  }

  /// Times one run of the asynchronous `f`, including any time it spends suspended: moves to
  /// the shared executor, start(), awaits f(), moves to the executor again, end(), and
  /// delivers secsSinceStart(). start() and end() thus run on executor threads. If `f` (or
  /// its task) throws, end() still runs on the executor and the exception propagates to the
  /// awaiter; no time is read then. `f` and this Timer are kept in the task until it is
  /// done, so `Timer::create()->measure(f)` works. Needs <QuarnCore/TimerTask.hpp> (or
  /// <QuarnCore/QuarnCore.hpp>).
  template <class F>
    requires detail::AwaitableTimedCallable<F> && (detail::requireAwaitableMeasure<F>())
  Task<float> measure(F f);

  /// Any other callable: a compile-time error.
  template <class F>
    requires(!detail::PlainTimedCallable<F> && !detail::AwaitableTimedCallable<F>)
  void measure(F&&) {
    static_assert(detail::alwaysFalse<F>,
                  "Timer::measure takes a callable with no arguments that returns void or "
                  "quarn::Task<void>");
  }

  /// "Timer(elapsed: 0.5s)", from one read of secsSinceStart().
  std::string description() const;

private:
  // The awaitable measure's coroutine: its frame holds `timer`, as an operation in flight
  // keeps its object alive.
  template <class F>
  static Task<float> measureHolding(std::shared_ptr<Timer> timer, F f);
};

/// Writes timer.description().
QUARN_API std::ostream& operator<<(std::ostream& out, const Timer& timer);

}  // namespace quarn
