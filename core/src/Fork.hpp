// SPDX-License-Identifier: MIT
// The core's fork() handler (its shape: ForkHandlers.hpp). Each module's step takes its
// process-wide locks; the lock order is written once, in Fork.cpp. A map's own writer lock
// is not among them (no per-map work at fork): a child may not write a map that another
// thread was writing at the fork. The binding's Fork.hpp has the same form: what each holds
// are its library's own names (its lock order, its modules' steps), which no template can
// declare for it.
#pragma once

#include "ForkHandlers.hpp"

#include <atomic>
#include <cstdint>

namespace quarn::core::fork {

using Step = internal::ForkStep;

// The steps in lock order (Fork.cpp).
extern const Step* const kLockOrder[];

// A module's step.
constexpr Step step(Step::Action prepare, Step::Action parent, Step::Action child) noexcept {
  return internal::step_of<kLockOrder>(prepare, parent, child);
}

// Each module's step, defined beside the state it guards.
extern const Step kLifecycleStep;
extern const Step kReclamationStep;
extern const Step kLiveCountStep;

// How many forks lie between the process that loaded the core and this one: 0 there, one
// more in each child. Work a thread began at another depth was left unfinished by a thread
// the fork did not copy.
inline constinit std::atomic<std::uint32_t> depth{0};

}  // namespace quarn::core::fork
