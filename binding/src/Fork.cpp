// SPDX-License-Identifier: MIT
#include "Fork.hpp"

namespace quarn::detail::fork {

// Lock order, outermost first: a module's lock may be taken while one above it is held
// (the executor reports fatal errors under its lock). The one-time constructions' locks
// (the callback table's, the registry's, the stored-callable table's: OneTime.hpp) are held
// while they are built, which calls no core function and takes no other lock but the
// diagnostics'. None of them is held while the core is called, so the core's handler may run
// before or after this one.
const Step* const kLockOrder[] = {&kExecutorStep, &kCallbackTableStep, &kRegistryStep,
                                  &kCallableStoresStep, &kDiagnosticsStep};

namespace {

// Prioritised, so that the handler is in place before any constructor without a priority
// can use the binding.
[[gnu::constructor(103)]] void install() noexcept { internal::ForkHandlers<kLockOrder>::install(); }

}  // namespace
}  // namespace quarn::detail::fork
