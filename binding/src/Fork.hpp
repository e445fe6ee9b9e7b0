// SPDX-License-Identifier: MIT
#pragma once

// The binding's fork() handler (its shape: ForkHandlers.hpp). Each module's step takes its
// process-wide locks; the lock order is written once, in Fork.cpp. The core's Fork.hpp has
// the same form: what each holds are its library's own names (its lock order, its modules'
// steps), which no template can declare for it.

#include "ForkHandlers.hpp"

namespace quarn::detail::fork {

using Step = internal::ForkStep;

// The steps in lock order (Fork.cpp).
extern const Step* const kLockOrder[];

// A module's step.
constexpr Step step(Step::Action prepare, Step::Action parent, Step::Action child) noexcept {
  return internal::step_of<kLockOrder>(prepare, parent, child);
}

// Each module's step, defined beside the state it guards.
extern const Step kExecutorStep;
extern const Step kCallbackTableStep;
extern const Step kRegistryStep;
extern const Step kCallableStoresStep;
extern const Step kDiagnosticsStep;

}  // namespace quarn::detail::fork
