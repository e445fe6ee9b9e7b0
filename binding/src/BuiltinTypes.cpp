// SPDX-License-Identifier: MIT
#include "BuiltinTypes.hpp"

namespace quarn::detail {

void registerBuiltinTypes(QuarnObjectRegistry& registry) {
  registerVectorClasses(registry);  // "quarn::fvec3", "quarn::fvec4"
  registerMatrixClass(registry);    // "quarn::fmtx4"
  registerTimerClass(registry);     // "quarn::Timer"
  registerVarMapClass(registry);    // "quarn::varmap::VarMap"
  registerCallbackClasses(registry);
}

}  // namespace quarn::detail
