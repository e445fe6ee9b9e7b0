// SPDX-License-Identifier: MIT
// A plain int is not the 64-bit signed integer; storing it would need a conversion the
// library never makes. The message names the type and says what to write.
// expect: NotThe64BitSignedInteger<int>
#include <QuarnCore/VarMap.hpp>

void misuse(quarn::VarMap& map) { map["k"] = 5; }
