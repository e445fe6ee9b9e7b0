// SPDX-License-Identifier: MIT
// A container is not a value of the map: the message says what is.
// expect: VarMap cannot store this class type. It stores std::int64_t
#include <QuarnCore/VarMap.hpp>

#include <string>
#include <vector>

void misuse(quarn::VarMap& map) { map["k"] = std::vector<std::string>{"a"}; }
