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
  void (*prepare)() noexcept;  // takes the module's locks
  void (*parent)() noexcept;   // gives them back in the parent
  void (*child)() noexcept;    // gives them back in the child, forgetting the other threads
};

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
