// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// mat4, the core's 4x4 float matrix.

#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/Vectors.hpp>

#include <iosfwd>
#include <memory>
#include <string>

namespace quarn {

/// A 4x4 float matrix held by the core ("quarn::fmtx4"): column-major, acting on column
/// vectors, angles in radians counter-clockwise about the axis. A shared object, not a value;
/// every operation that yields a matrix or vector yields a new object, and only
/// setTranslation() changes a matrix in place.
// The layout and the products are the core's [C37].
class QUARN_API mat4 final : public QuarnObject {
public:
  /// The translation part (column 3) of a matrix.
  struct Translation {
    float x = 0;  ///< Element 12.
    float y = 0;  ///< Element 13.
    float z = 0;  ///< Element 14.

    /// Member-wise float comparison.
    bool operator==(const Translation&) const = default;
  };

  /// A new identity matrix.
  [[nodiscard]] static std::shared_ptr<mat4> create();
  /// A new identity matrix; the same as create().
  [[nodiscard]] static std::shared_ptr<mat4> identity();
  /// A new matrix that moves a point by (x, y, z).
  [[nodiscard]] static std::shared_ptr<mat4> translation(float x, float y, float z);
  /// A new matrix that scales each axis by its factor.
  [[nodiscard]] static std::shared_ptr<mat4> scale(float x, float y, float z);
  /// A new matrix that turns `angle` radians about the x axis.
  [[nodiscard]] static std::shared_ptr<mat4> rotationX(float angle);
  /// A new matrix that turns `angle` radians about the y axis.
  [[nodiscard]] static std::shared_ptr<mat4> rotationY(float angle);
  /// A new matrix that turns `angle` radians about the z axis.
  [[nodiscard]] static std::shared_ptr<mat4> rotationZ(float angle);

  /// Library only (the pass key): matrices come from the factories and from operations.
  mat4(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}

  /// This matrix's translation, one core call. A member the core leaves unwritten reads 0.
  Translation translation() const noexcept {
    Translation t;
    quarn_fmtx4_get_translation(handle(), &t.x, &t.y, &t.z);
    return t;
  }
  /// Replaces the whole translation in one core call.
  void setTranslation(Translation t) noexcept {
    quarn_fmtx4_set_translation(handle(), t.x, t.y, t.z);
  }

  /// this * other: `other` acts first on a vector.
  [[nodiscard]] std::shared_ptr<mat4> multiply(const mat4& other) const;
  /// The inverse (the core's answer for a singular matrix: all NaN, with a last error).
  [[nodiscard]] std::shared_ptr<mat4> inverse() const;
  /// A new matrix: the transpose.
  [[nodiscard]] std::shared_ptr<mat4> transpose() const;
  /// A new vector: this matrix applied to `v`.
  [[nodiscard]] std::shared_ptr<vec4> transform(const vec4& v) const;

  /// "mat4(translation: (1.0, 2.0, 3.0))", from one read of the translation.
  std::string description() const;

  /// a.multiply(b): a new matrix in which `b` acts first.
  [[nodiscard]] friend std::shared_ptr<mat4> operator*(const mat4& a, const mat4& b) {
    return a.multiply(b);
  }
  /// m.transform(v): a new vector.
  [[nodiscard]] friend std::shared_ptr<vec4> operator*(const mat4& m, const vec4& v) {
    return m.transform(v);
  }
  /// a * b on the pointers users hold; neither may be null.
  [[nodiscard]] friend std::shared_ptr<mat4> operator*(const std::shared_ptr<mat4>& a,
                                                       const std::shared_ptr<mat4>& b) {
    return a->multiply(*b);
  }
  /// m * v on the pointers users hold; neither may be null.
  [[nodiscard]] friend std::shared_ptr<vec4> operator*(const std::shared_ptr<mat4>& m,
                                                       const std::shared_ptr<vec4>& v) {
    return m->transform(*v);
  }
};

/// Writes m.description().
QUARN_API std::ostream& operator<<(std::ostream& out, const mat4& m);

}  // namespace quarn
