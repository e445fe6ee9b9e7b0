// SPDX-License-Identifier: MIT
// What getAs gives is not itself a value to store: the message says what is.
// expect: VarMap cannot store this class type. It stores std::int64_t
#include <QuarnCore/VarMap.hpp>

void misuse(quarn::VarMap& map) { map.set("k", map.getAs<std::int64_t>("j")); }
