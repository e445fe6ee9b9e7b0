// SPDX-License-Identifier: MIT
#include "Fork.hpp"

namespace quarn::core::fork {
namespace {

const Step depth_step = {
    []() noexcept {},
    []() noexcept {},
    []() noexcept { depth.fetch_add(1, std::memory_order_relaxed); },
};

// Lock order, outermost first: a module's lock may be taken while one above it is held
// (lifecycle calls may make objects; the live count is taken last, by object creation and
// the exit steps). The reclamation and the object lists take no lock.
const Step* const kLockOrder[] = {&depth_step, &lifecycle_step, &reclamation_step,
                                  &live_count_step};

}  // namespace

void install() noexcept { internal::ForkHandlers<kLockOrder>::install(); }
}  // namespace quarn::core::fork
