// SPDX-License-Identifier: MIT
// expect: C37
// Faulty: turns about z clockwise, as a core written for row vectors would.
#include "Next.hpp"

CoreHandle quarn_fmtx4_create_rotation_z(float angle) {
  static const auto ours = NEXT(quarn_fmtx4_create_rotation_z);
  return ours(-angle);
}
