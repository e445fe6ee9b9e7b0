// SPDX-License-Identifier: MIT
// Guide: mat4, a 4x4 matrix held by the core.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <cmath>
#include <numbers>

int main() {
  quarn::initialize();
  // page begin
  auto near = [](float a, float b) { return std::abs(a - b) < 1e-6f; };
  auto move = quarn::mat4::translation(1, 2, 3);
  auto turn = quarn::mat4::rotationZ(std::numbers::pi_v<float> / 2);  // counter-clockwise
  auto both = move * turn;  // in a * b, b acts first: turn, then move
  auto p = both * quarn::vec4::create(1, 0, 0, 1);
  EXPECT(near(p->x(), 1) && near(p->y(), 3) && near(p->z(), 3));  // (0, 1, 0) moved

  auto original = both->inverse() * p;  // a * b is a->multiply(*b), m * v is m->transform(*v)
  EXPECT(near(original->x(), 1) && near(original->y(), 0));

  EXPECT((both->translation() == quarn::mat4::Translation{1, 2, 3}));  // column 3
  both->setTranslation({0, 0, 0});  // the one operation that changes a matrix in place
  EXPECT(both->multiply(*quarn::mat4::identity())->description() ==
         "mat4(translation: (0.0, 0.0, 0.0))");

  auto flat = quarn::mat4::scale(1, 0, 1)->inverse();  // singular: all NaN, and a last error
  EXPECT(std::isnan(flat->translation().x));
  EXPECT(quarn::lastError() == "quarn_fmtx4_inverse: the matrix is singular");
  // page end
  quarn::exit();
  return guide::exitStatus();
}
