// SPDX-License-Identifier: MIT
// A generic lambda has no single shape to store.
// expect: a callable needs a single, non-template call operator
#include <QuarnCore/VarMap.hpp>

void misuse(quarn::VarMap& map) {
  map.set("k", [](auto) {});
}
