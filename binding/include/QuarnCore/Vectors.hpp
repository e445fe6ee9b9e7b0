// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// vec3 and vec4, the core's float vectors.

#include <QuarnCore/ObjectWrapper.hpp>

#include <iosfwd>
#include <memory>
#include <string>

namespace quarn {

/// A vector of three floats held by the core ("quarn::fvec3"). A shared object, not a value:
/// every reference reaches the same core vector. Each component access is one core call;
/// nothing is cached.
// The components, lengths and products are the core's [C35].
class QUARN_API vec3 final : public QuarnObject {
public:
  /// A new core vector; omitted components are 0.
  [[nodiscard]] static std::shared_ptr<vec3> create(float x = 0, float y = 0, float z = 0);

  /// Library only (the pass key): vectors come from create() and from operations.
  vec3(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}

  /// The x component, read from the core (one call).
  float x() const noexcept { return quarn_fvec3_get_x(handle()); }
  /// The y component, read from the core (one call).
  float y() const noexcept { return quarn_fvec3_get_y(handle()); }
  /// The z component, read from the core (one call).
  float z() const noexcept { return quarn_fvec3_get_z(handle()); }
  /// Sets the x component of the shared core vector (one call).
  void setX(float value) noexcept { quarn_fvec3_set_x(handle(), value); }
  /// Sets the y component of the shared core vector (one call).
  void setY(float value) noexcept { quarn_fvec3_set_y(handle(), value); }
  /// Sets the z component of the shared core vector (one call).
  void setZ(float value) noexcept { quarn_fvec3_set_z(handle(), value); }

  /// The Euclidean length (one core call).
  float length() const noexcept { return quarn_fvec3_length(handle()); }
  /// A new vector of length 1 in the same direction (the core's answer for a zero vector).
  [[nodiscard]] std::shared_ptr<vec3> normalized() const;

  /// "vec3(x: 1.0, y: 2.0, z: 3.0)", reading each component once, in order.
  std::string description() const;
};

/// A vector of four floats held by the core ("quarn::fvec4"). A shared object, not a value:
/// every reference reaches the same core vector. Each component access is one core call;
/// nothing is cached.
// As for vec3 [C35].
class QUARN_API vec4 final : public QuarnObject {
public:
  /// A new core vector; omitted components are 0.
  [[nodiscard]] static std::shared_ptr<vec4> create(float x = 0, float y = 0, float z = 0,
                                                    float w = 0);
  /// A new core vector with the components of `xyz` (read x, y, z in that order) and `w`.
  /// Independent of `xyz` afterwards.
  [[nodiscard]] static std::shared_ptr<vec4> create(const vec3& xyz, float w = 0);

  /// Library only (the pass key): vectors come from create() and from operations.
  vec4(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}

  /// The x component, read from the core (one call).
  float x() const noexcept { return quarn_fvec4_get_x(handle()); }
  /// The y component, read from the core (one call).
  float y() const noexcept { return quarn_fvec4_get_y(handle()); }
  /// The z component, read from the core (one call).
  float z() const noexcept { return quarn_fvec4_get_z(handle()); }
  /// The w component, read from the core (one call).
  float w() const noexcept { return quarn_fvec4_get_w(handle()); }
  /// Sets the x component of the shared core vector (one call).
  void setX(float value) noexcept { quarn_fvec4_set_x(handle(), value); }
  /// Sets the y component of the shared core vector (one call).
  void setY(float value) noexcept { quarn_fvec4_set_y(handle(), value); }
  /// Sets the z component of the shared core vector (one call).
  void setZ(float value) noexcept { quarn_fvec4_set_z(handle(), value); }
  /// Sets the w component of the shared core vector (one call).
  void setW(float value) noexcept { quarn_fvec4_set_w(handle(), value); }

  /// The Euclidean length of all four components (one core call).
  float length() const noexcept { return quarn_fvec4_length(handle()); }
  /// A new vector of length 1 in the same direction (the core's answer for a zero vector).
  [[nodiscard]] std::shared_ptr<vec4> normalized() const;
  /// The dot product, this vector's handle first.
  float dot(const vec4& other) const noexcept { return quarn_fvec4_dot(handle(), other.handle()); }
  /// A new vec3 with copies of x, y and z: three reads, then one create.
  [[nodiscard]] std::shared_ptr<vec3> xyz() const;

  /// "vec4(x: 0.5, y: -1.0, z: 0.0, w: 1.0)", reading each component once, in order.
  std::string description() const;
};

/// Writes v.description().
QUARN_API std::ostream& operator<<(std::ostream& out, const vec3& v);
/// Writes v.description().
QUARN_API std::ostream& operator<<(std::ostream& out, const vec4& v);

}  // namespace quarn
