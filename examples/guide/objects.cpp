// SPDX-License-Identifier: MIT
// Guide: QuarnObject, the base of every wrapper, and who owns which core reference.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <memory>

int main() {
  quarn::initialize();
  // page begin
  std::shared_ptr<quarn::vec3> v = quarn::vec3::create(1, 2, 3);
  EXPECT(v->typeName() == "quarn::fvec3");  // the core's type name
  EXPECT(v->useCount() == 1);               // the wrapper holds the one core reference

  std::shared_ptr<quarn::QuarnObject> base = v;  // copies share the wrapper:
  EXPECT(v->useCount() == 1);                    // no core reference is taken
  EXPECT(std::dynamic_pointer_cast<quarn::vec3>(base) == v);

  auto map = quarn::VarMap::create();
  map->set("v", v);  // the map takes a core reference of its own
  EXPECT(v->useCount() == 2);
  map.reset();  // the map's last shared_ptr: the map goes, and with it its reference to v
  EXPECT(v->useCount() == 1);

  // Around a handle from the C interface: owned (the default) adopts the reference you
  // hold; owned = false borrows, and the handle must outlive the wrapper.
  auto adopted = quarn::QuarnObject::create(quarn_fvec3_create(0, 0, 0));
  auto borrowed = quarn::QuarnObject::create(v->cppHandle(), false);
  EXPECT(adopted->useCount() == 1 && borrowed->useCount() == 1);
  // page end
  quarn::exit();
  return guide::exitStatus();
}
