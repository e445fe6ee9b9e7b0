// SPDX-License-Identifier: MIT
// expect: C5 C16
// Faulty: reading a component of a null vector gives 0 without setting the last error.
#include "Next.hpp"

float quarn_fvec3_get_x(CoreHandle v) {
  static const auto ours = NEXT(quarn_fvec3_get_x);
  return v == nullptr ? 0.0f : ours(v);
}
