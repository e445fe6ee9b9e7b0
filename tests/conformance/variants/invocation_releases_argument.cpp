// SPDX-License-Identifier: MIT
// expect: C11 C26
// Faulty: takes the argument of a three-argument invocation for its own and gives a
// reference back when the call returns (only where others remain, so that nothing crashes).
#include "Next.hpp"

void quarn_varmap_invoke_callback_3arg(CoreHandle map, const char* name, CoreHandle arg1,
                                       CoreHandle arg2, CoreHandle arg3) {
  static const auto ours = NEXT(quarn_varmap_invoke_callback_3arg);
  ours(map, name, arg1, arg2, arg3);
  if (quarn_handle_use_count(arg3) > 1) quarn_handle_release(arg3);
}
