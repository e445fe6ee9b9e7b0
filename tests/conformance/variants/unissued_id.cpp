// SPDX-License-Identifier: MIT
// expect: C24 C32
// Faulty: fires the one-argument entry point with an id that no callback object was given.
#include "Next.hpp"

#include <atomic>

namespace {

std::atomic<quarn_swift_invoke_callback_fn> registered{nullptr};

void fire_with_another_id(uint64_t id, CoreHandle args) {
  registered.load(std::memory_order_acquire)(id ^ (uint64_t{1} << 63), args);
}

}  // namespace

void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn) {
  static const auto ours = NEXT(quarn_register_swift_callback_invoker);
  registered.store(fn, std::memory_order_release);
  ours(fn != nullptr ? fire_with_another_id : nullptr);
}
