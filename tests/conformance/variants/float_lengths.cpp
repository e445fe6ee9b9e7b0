// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: lengths in plain float arithmetic, which overflows or underflows
// where the squared length is no finite normal float.
#include "Next.hpp"

#include <cmath>
#include <string_view>

namespace {

float squared(float x, float y, float z, float w) { return x * x + y * y + z * z + w * w; }

CoreHandle scaled(CoreHandle v, bool vec4) {
  const float x = vec4 ? quarn_fvec4_get_x(v) : quarn_fvec3_get_x(v);
  const float y = vec4 ? quarn_fvec4_get_y(v) : quarn_fvec3_get_y(v);
  const float z = vec4 ? quarn_fvec4_get_z(v) : quarn_fvec3_get_z(v);
  const float w = vec4 ? quarn_fvec4_get_w(v) : 0.0f;
  const float length = std::sqrt(squared(x, y, z, w));
  return vec4 ? quarn_fvec4_create(x / length, y / length, z / length, w / length)
              : quarn_fvec3_create(x / length, y / length, z / length);
}

bool plain(CoreHandle v, const char* kind) {
  const char* name = quarn_handle_type_name(v);
  return name != nullptr && std::string_view(name) == kind;
}

}  // namespace

float quarn_fvec3_length(CoreHandle v) {
  if (!plain(v, "quarn::fvec3")) return NEXT(quarn_fvec3_length)(v);
  return std::sqrt(squared(quarn_fvec3_get_x(v), quarn_fvec3_get_y(v), quarn_fvec3_get_z(v), 0));
}

float quarn_fvec4_length(CoreHandle v) {
  if (!plain(v, "quarn::fvec4")) return NEXT(quarn_fvec4_length)(v);
  return std::sqrt(squared(quarn_fvec4_get_x(v), quarn_fvec4_get_y(v), quarn_fvec4_get_z(v),
                           quarn_fvec4_get_w(v)));
}

// The zero vector and those without a direction as ours treats them.
CoreHandle quarn_fvec3_normalized(CoreHandle v) {
  static const auto ours = NEXT(quarn_fvec3_normalized);
  return plain(v, "quarn::fvec3") && quarn_fvec3_length(v) > 0 ? scaled(v, false) : ours(v);
}

CoreHandle quarn_fvec4_normalized(CoreHandle v) {
  static const auto ours = NEXT(quarn_fvec4_normalized);
  return plain(v, "quarn::fvec4") && quarn_fvec4_length(v) > 0 ? scaled(v, true) : ours(v);
}
