// SPDX-License-Identifier: MIT
// A library's one fork() handler, shared in shape by the binding and our core. fork() copies
// only the calling thread: a lock another thread held at that moment would stay held in the
// child for good. So each module's process-wide locks are taken before the fork, in the
// library's lock order (outermost first), and given back on both sides in reverse; in the
// child each module also forgets the threads the child does not have.
#pragma once

#include <pthread.h>

#include <iterator>

namespace quarn::internal {

struct ForkStep {
  using Action = void (*)() noexcept;

  // `lock_order`: the library's, which installs the handler. Each step points at it, so that
  // a static link that takes a module's object file takes the handler's too (it would not
  // otherwise: nothing else names it).
  constexpr ForkStep(Action prepare_step, Action parent_step, Action child_step,
                     const ForkStep* const* lock_order) noexcept
      : prepare(prepare_step), parent(parent_step), child(child_step), order(lock_order) {}

  Action prepare;  // takes the module's locks
  Action parent;   // gives them back in the parent
  Action child;    // gives them back in the child, forgetting the other threads
  const ForkStep* const* order;
};

// A module's step, in the library whose lock order is LockOrder.
template <const ForkStep* const* LockOrder>
constexpr ForkStep step_of(ForkStep::Action prepare, ForkStep::Action parent,
                           ForkStep::Action child) noexcept {
  return ForkStep(prepare, parent, child, LockOrder);
}

// LockOrder: a constant array of const ForkStep*, outermost lock first.
template <const auto& LockOrder>
struct ForkHandlers {
  static void prepare() noexcept {
    for (const ForkStep* step : LockOrder) step->prepare();
  }
  static void in_parent() noexcept {
    for (auto it = std::rbegin(LockOrder); it != std::rend(LockOrder); ++it) (*it)->parent();
  }
  static void in_child() noexcept {
    for (auto it = std::rbegin(LockOrder); it != std::rend(LockOrder); ++it) (*it)->child();
  }
  static void install() noexcept { pthread_atfork(prepare, in_parent, in_child); }
};

}  // namespace quarn::internal
