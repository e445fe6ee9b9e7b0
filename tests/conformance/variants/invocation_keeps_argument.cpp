// SPDX-License-Identifier: MIT
// expect: C11 C24 C26 C27
// Faulty: keeps a reference to the argument of a one-argument invocation and never gives it
// back.
#include "Next.hpp"

void quarn_varmap_invoke_callback_1arg(CoreHandle map, const char* name, CoreHandle arg1) {
  static const auto ours = NEXT(quarn_varmap_invoke_callback_1arg);
  ours(map, name, arg1);
  if (arg1 != nullptr) quarn_handle_retain(arg1);
}
