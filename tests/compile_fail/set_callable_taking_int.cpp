// SPDX-License-Identifier: MIT
// int is not std::int64_t: shapes are matched exactly, and adapters convert nothing.
// expect: takes the 64-bit signed integer: take std::int64_t
#include <QuarnCore/VarMap.hpp>

void misuse(quarn::VarMap& map) {
  map.set("k", [](int) {});
}
