// SPDX-License-Identifier: MIT
#include "Fork.hpp"

namespace quarn::core::fork {
namespace {

// Relaxed: the child's one thread; threads it starts later see it through their creation.
const Step kDepthStep = step([]() noexcept {}, []() noexcept {},
                             []() noexcept { depth.fetch_add(1, std::memory_order_relaxed); });

}  // namespace

// Lock order, outermost first: a module's lock may be taken while one above it is held
// (lifecycle calls may make objects; the live count is taken last, by object creation and
// the exit steps). The reclamation and the object lists take no lock.
const Step* const kLockOrder[] = {&kDepthStep, &kLifecycleStep, &kReclamationStep, &kLiveCountStep};

namespace {

// Prioritised, so that the handler is in place before any constructor without a priority
// can use the core. No core lock is held while an entry point runs, so the binding's
// handler may run before or after this one.
[[gnu::constructor(102)]] void install() noexcept { internal::ForkHandlers<kLockOrder>::install(); }

}  // namespace
}  // namespace quarn::core::fork
