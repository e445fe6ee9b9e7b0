// SPDX-License-Identifier: MIT
// expect: C11 C12 C15 C22
// Faulty: encoded values, being immutable, report one reference however many there are.
#include "Next.hpp"

#include <cstring>

int32_t quarn_handle_use_count(CoreHandle handle) {
  static const auto ours = NEXT(quarn_handle_use_count);
  const char* kind = quarn_handle_type_name(handle);
  const int32_t count = ours(handle);
  return kind != nullptr && std::strncmp(kind, "quarn::value::", 14) == 0 && count > 0 ? 1 : count;
}
