// SPDX-License-Identifier: MIT
// expect: C5
// Faulty: the dot product checks its first operand only, and reads a three-component vector
// given second as if it were a four-component one with w 0.
#include "Next.hpp"

#include <cstring>

float quarn_fvec4_dot(CoreHandle a, CoreHandle b) {
  static const auto ours = NEXT(quarn_fvec4_dot);
  const char* second = quarn_handle_type_name(b);
  if (second == nullptr || std::strcmp(second, "quarn::fvec3") != 0) return ours(a, b);
  return quarn_fvec4_get_x(a) * quarn_fvec3_get_x(b) + quarn_fvec4_get_y(a) * quarn_fvec3_get_y(b) +
         quarn_fvec4_get_z(a) * quarn_fvec3_get_z(b);
}
