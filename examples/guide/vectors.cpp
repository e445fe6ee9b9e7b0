// SPDX-License-Identifier: MIT
// Guide: vec3 and vec4, vectors held by the core.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <memory>
#include <sstream>

int main() {
  quarn::initialize();
  // page begin
  auto v = quarn::vec3::create(3, 4);  // omitted components are 0
  EXPECT(v->length() == 5.0f);
  auto same = v;  // a shared object, not a value: both reach the same core vector
  same->setZ(12);
  EXPECT(v->z() == 12.0f && v->length() == 13.0f);

  auto unit = quarn::vec3::create(0, 3, 4)->normalized();  // a new vector
  EXPECT(unit->description() == "vec3(x: 0.0, y: 0.6, z: 0.8)");

  auto point = quarn::vec4::create(*v, 1);  // x, y, z read from v now; w = 1
  EXPECT(point->dot(*quarn::vec4::create(1, 1, 1, 1)) == 20.0f);
  std::ostringstream text;
  text << *point->xyz();  // xyz(): a new vec3; << writes the description()
  EXPECT(text.str() == "vec3(x: 3.0, y: 4.0, z: 12.0)");
  // page end
  quarn::exit();
  return guide::exitStatus();
}
