// SPDX-License-Identifier: MIT
// expect: C27
// over: no_debug_count
// Faulty, in a core without the diagnostics count: a two-argument invocation of a value that
// is no callback object keeps the reference its lookup took.
#include "Next.hpp"

#include <cstring>

void quarn_varmap_invoke_callback_2arg(CoreHandle map, const char* name, CoreHandle arg1,
                                       CoreHandle arg2) {
  static const auto ours = NEXT(quarn_varmap_invoke_callback_2arg);
  CoreHandle found = quarn_varmap_get(map, name);
  const char* type = quarn_handle_type_name(found);
  if (type == nullptr || std::strcmp(type, "quarn::SwiftCallback") == 0)
    quarn_handle_release(found);
  ours(map, name, arg1, arg2);
}
