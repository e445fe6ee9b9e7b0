// SPDX-License-Identifier: MIT
// A truth value is of none of the kinds the core can receive.
// expect: NotThe64BitSignedInteger<bool>
#include <QuarnCore/VarMap.hpp>

void misuse(const quarn::VarMap& map) { map.invokeNamedCallback("f", true); }
