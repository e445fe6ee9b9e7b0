// SPDX-License-Identifier: MIT
// Stored callables return nothing; the core has nowhere to put a result.
// expect: A callable stored in a VarMap must return void
#include <QuarnCore/VarMap.hpp>

#include <cstdint>

void misuse(quarn::VarMap& map) {
  map["k"] = [](std::int64_t value) { return value; };
}
