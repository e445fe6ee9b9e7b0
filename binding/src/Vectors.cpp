// SPDX-License-Identifier: MIT
#include <QuarnCore/Vectors.hpp>

#include "BuiltinTypes.hpp"
#include "FloatText.hpp"
#include "LibraryAccess.hpp"
#include "ObjectRegistry.hpp"

#include <ostream>

namespace quarn {

// The handle from the core goes straight into adoptCreated, along with the name of the call that
// produced it; keep the two in step when changing either.
std::shared_ptr<vec3> vec3::create(float x, float y, float z) {
  return detail::adoptCreated<vec3>(quarn_fvec3_create(x, y, z), "quarn_fvec3_create");
}

// The arithmetic is left to the core, and the handle it returns is adopted as a new wrapper.
std::shared_ptr<vec3> vec3::normalized() const {
  return detail::adoptCreated<vec3>(quarn_fvec3_normalized(handle()), "quarn_fvec3_normalized");
}

std::string vec3::description() const {
  // Each component is read as it is appended, x first.
  std::string text = "vec3(x: ";
  detail::appendFloatText(text, x());
  text += ", y: ";
  detail::appendFloatText(text, y());
  text += ", z: ";
  detail::appendFloatText(text, z());
  text += ')';
  return text;
}

std::shared_ptr<vec4> vec4::create(float x, float y, float z, float w) {
  return detail::adoptCreated<vec4>(quarn_fvec4_create(x, y, z, w), "quarn_fvec4_create");
}

std::shared_ptr<vec4> vec4::create(const vec3& xyz, float w) {
  // Separate statements: the reads must happen in this order.
  const float x = xyz.x();
  const float y = xyz.y();
  const float z = xyz.z();
  // Four floats select the overload above, so both ways of creating a vec4 share one core call.
  return create(x, y, z, w);
}

std::shared_ptr<vec4> vec4::normalized() const {
  return detail::adoptCreated<vec4>(quarn_fvec4_normalized(handle()), "quarn_fvec4_normalized");
}

std::shared_ptr<vec3> vec4::xyz() const {
  // Named locals fix the read order, since C++ leaves the evaluation order of function arguments
  // unspecified.
  const float x = this->x();
  const float y = this->y();
  const float z = this->z();
  // Builds a separate vec3 without w: (1, 2, 3, 4) gives (1, 2, 3).
  return vec3::create(x, y, z);
}

std::string vec4::description() const {
  std::string text = "vec4(x: ";
  detail::appendFloatText(text, x());
  text += ", y: ";
  detail::appendFloatText(text, y());
  text += ", z: ";
  detail::appendFloatText(text, z());
  text += ", w: ";
  detail::appendFloatText(text, w());
  text += ')';
  return text;
}

// The text is finished before it reaches the stream, so the stream's precision does not affect the
// numbers.
std::ostream& operator<<(std::ostream& out, const vec3& v) { return out << v.description(); }
std::ostream& operator<<(std::ostream& out, const vec4& v) { return out << v.description(); }

void detail::registerVectorClasses(QuarnObjectRegistry& registry) {
  // The registered name has an f that the C++ class name lacks.
  registry.registerClass<vec3>("quarn::fvec3");
  registry.registerClass<vec4>("quarn::fvec4");
}

}  // namespace quarn
