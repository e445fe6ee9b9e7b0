// SPDX-License-Identifier: MIT
// The core runs callbacks with at most three arguments.
// expect: invokeNamedCallback takes at most three arguments
#include <QuarnCore/VarMap.hpp>

void misuse(const quarn::VarMap& map) { map.invokeNamedCallback("f", 1.0, 2.0, 3.0, 4.0); }
