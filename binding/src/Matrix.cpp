// SPDX-License-Identifier: MIT
#include <QuarnCore/Matrix.hpp>

#include "BuiltinTypes.hpp"
#include "FloatText.hpp"
#include "LibraryAccess.hpp"
#include "ObjectRegistry.hpp"

#include <ostream>

namespace quarn {

// Each matrix operation calls one core function and hands the returned reference to adoptCreated,
// so results come back in new wrappers that own them. A null from the core stops the process
// there, naming the function, so callers never receive a null pointer.
std::shared_ptr<mat4> mat4::create() {
  return detail::adoptCreated<mat4>(quarn_fmtx4_create_identity(), "quarn_fmtx4_create_identity");
}

std::shared_ptr<mat4> mat4::identity() { return create(); }

std::shared_ptr<mat4> mat4::translation(float x, float y, float z) {
  return detail::adoptCreated<mat4>(quarn_fmtx4_create_translation(x, y, z),
                                    "quarn_fmtx4_create_translation");
}

std::shared_ptr<mat4> mat4::scale(float x, float y, float z) {
  return detail::adoptCreated<mat4>(quarn_fmtx4_create_scale(x, y, z), "quarn_fmtx4_create_scale");
}

std::shared_ptr<mat4> mat4::rotationX(float angle) {
  return detail::adoptCreated<mat4>(quarn_fmtx4_create_rotation_x(angle),
                                    "quarn_fmtx4_create_rotation_x");
}

std::shared_ptr<mat4> mat4::rotationY(float angle) {
  return detail::adoptCreated<mat4>(quarn_fmtx4_create_rotation_y(angle),
                                    "quarn_fmtx4_create_rotation_y");
}

std::shared_ptr<mat4> mat4::rotationZ(float angle) {
  return detail::adoptCreated<mat4>(quarn_fmtx4_create_rotation_z(angle),
                                    "quarn_fmtx4_create_rotation_z");
}

// This matrix's handle goes first and the other's second; the order matters because a matrix
// product is not commutative.
std::shared_ptr<mat4> mat4::multiply(const mat4& other) const {
  return detail::adoptCreated<mat4>(quarn_fmtx4_multiply(handle(), other.handle()),
                                    "quarn_fmtx4_multiply");
}

// There is no failure result to test for: if the core returns null, the process ends.
std::shared_ptr<mat4> mat4::inverse() const {
  return detail::adoptCreated<mat4>(quarn_fmtx4_inverse(handle()), "quarn_fmtx4_inverse");
}

std::shared_ptr<mat4> mat4::transpose() const {
  return detail::adoptCreated<mat4>(quarn_fmtx4_transpose(handle()), "quarn_fmtx4_transpose");
}

// The result is a vector, so it is adopted as vec4.
std::shared_ptr<vec4> mat4::transform(const vec4& v) const {
  return detail::adoptCreated<vec4>(
      quarn_fmtx4_transform_vec4(handle(), detail::LibraryAccess::handleOf(v)),
      "quarn_fmtx4_transform_vec4");
}

// Shows the translation only, so matrices that differ just in rotation or scale give the same
// text. A translation of 1, 2.5, 0 reads "mat4(translation: (1.0, 2.5, 0.0))".
std::string mat4::description() const {
  const Translation t = translation();
  std::string text = "mat4(translation: (";
  detail::appendFloatText(text, t.x);
  text += ", ";
  detail::appendFloatText(text, t.y);
  text += ", ";
  detail::appendFloatText(text, t.z);
  text += "))";
  return text;
}

std::ostream& operator<<(std::ostream& out, const mat4& m) { return out << m.description(); }

void detail::registerMatrixClass(QuarnObjectRegistry& registry) {
  // The name must equal the core's type name exactly; otherwise the registry's wrap falls back to
  // a plain QuarnObject and wrapAs returns null.
  registry.registerClass<mat4>("quarn::fmtx4");
}

}  // namespace quarn
