// SPDX-License-Identifier: MIT
#include "Fork.hpp"

namespace quarn::detail::fork {

// Lock order, outermost first: a module's lock may be taken while one above it is held
// (the executor reports fatal errors under its lock). None of them is held while the core
// is called, so the core's handler may run before or after this one.
const Step* const lockOrder[] = {&executorStep, &callbackTableStep, &diagnosticsStep};

namespace {

// Prioritised, so that the handler is in place before any constructor without a priority
// can use the binding.
[[gnu::constructor(103)]] void install() noexcept { internal::ForkHandlers<lockOrder>::install(); }

}  // namespace
}  // namespace quarn::detail::fork
