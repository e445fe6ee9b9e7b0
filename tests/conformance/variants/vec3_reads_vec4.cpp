// SPDX-License-Identifier: MIT
// expect: C5
// Faulty: the x of a three-component vector also reads a four-component one, whose first
// components are laid out alike, instead of refusing another kind.
#include "Next.hpp"

#include <cstring>

float quarn_fvec3_get_x(CoreHandle v) {
  static const auto ours = NEXT(quarn_fvec3_get_x);
  const char* kind = quarn_handle_type_name(v);
  return kind != nullptr && std::strcmp(kind, "quarn::fvec4") == 0 ? quarn_fvec4_get_x(v) : ours(v);
}
