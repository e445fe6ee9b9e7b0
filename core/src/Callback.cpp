// SPDX-License-Identifier: MIT
// Callback objects and the binding's entry points.
#include "Types.hpp"

#include <new>

namespace quarn::core {
namespace {

// Ids are never reused, so a stale id can only miss, never reach another callable.
std::atomic<std::uint64_t> next_callback_id{1};

}  // namespace
}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

CoreHandle quarn_swiftcallback_create(void) {
  // Relaxed: only uniqueness matters, which the atomic increment gives on its own.
  return make_object<Callback>(__func__, next_callback_id.fetch_add(1, std::memory_order_relaxed));
}

uint64_t quarn_swiftcallback_get_id(CoreHandle callback) {
  const Callback* object = as<Callback>(callback, __func__);
  return object != nullptr ? object->id : 0;
}

void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn) {
  invoker_1arg.store(fn, std::memory_order_release);  // (I1) pairs with invoke()'s (I2)
}

void quarn_register_swift_callback_invoker_2arg(quarn_swift_invoke_callback_2arg_fn fn) {
  invoker_2arg.store(fn, std::memory_order_release);  // (I1) pairs with invoke()'s (I2)
}

void quarn_register_swift_callback_invoker_3arg(quarn_swift_invoke_callback_3arg_fn fn) {
  invoker_3arg.store(fn, std::memory_order_release);  // (I1) pairs with invoke()'s (I2)
}

}  // extern "C"
