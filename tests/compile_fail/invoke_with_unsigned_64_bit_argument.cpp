// SPDX-License-Identifier: MIT
// An unsigned 64-bit integer is not the signed kind, even at the same width.
// expect: NotThe64BitSignedInteger<(long unsigned int|unsigned long)>
#include <QuarnCore/VarMap.hpp>

void misuse(const quarn::VarMap& map) { map.invokeNamedCallback("f", 5ul); }
