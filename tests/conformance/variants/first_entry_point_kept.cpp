// SPDX-License-Identifier: MIT
// expect: C9
// Faulty: keeps the first one-argument entry point and ignores every later registration.
#include "Next.hpp"

#include <atomic>

void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn) {
  static const auto ours = NEXT(quarn_register_swift_callback_invoker);
  static std::atomic<bool> registered{false};
  if (fn != nullptr && registered.exchange(true)) return;
  ours(fn);
}
