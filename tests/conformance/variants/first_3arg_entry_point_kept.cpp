// SPDX-License-Identifier: MIT
// expect: C9
// Faulty: keeps the first three-argument entry point and ignores every later registration.
#include "Next.hpp"

#include <atomic>

void quarn_register_swift_callback_invoker_3arg(quarn_swift_invoke_callback_3arg_fn fn) {
  static const auto ours = NEXT(quarn_register_swift_callback_invoker_3arg);
  static std::atomic<bool> registered{false};
  if (fn != nullptr && registered.exchange(true)) return;
  ours(fn);
}
