// SPDX-License-Identifier: MIT
// expect: C35
// Faulty: the three-component length leaves z out.
#include "Next.hpp"

#include <cmath>

float quarn_fvec3_length(CoreHandle v) {
  if (quarn_handle_type_name(v) == nullptr) return NEXT(quarn_fvec3_length)(v);
  return std::hypot(quarn_fvec3_get_x(v), quarn_fvec3_get_y(v));
}
