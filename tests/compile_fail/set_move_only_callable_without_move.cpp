// SPDX-License-Identifier: MIT
// A move-only callable is stored by moving it in; the map never copies it.
// expect: A move-only callable is stored by moving it in: write std::move\(callable\)
#include <QuarnCore/VarMap.hpp>

#include <memory>

void misuse(quarn::VarMap& map) {
  auto callable = [owned = std::make_unique<int>(1)] {};
  map.set("k", callable);
}
