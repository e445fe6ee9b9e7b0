// SPDX-License-Identifier: MIT
#pragma once

// The library's own wrapper classes, registered by their families when the registry is first
// built (BuiltinTypes.cpp). Plain calls rather than static registering objects: a static
// library keeps only the object files something references, and static initialisers run in
// no fixed order.

namespace quarn::detail {

class QuarnObjectRegistry;

/// Registers every built-in class in `registry`; the registry's construction calls it.
void registerBuiltinTypes(QuarnObjectRegistry& registry);

// One per family, each in the family's own source.
void registerVectorClasses(QuarnObjectRegistry& registry);    // Vectors.cpp
void registerMatrixClass(QuarnObjectRegistry& registry);      // Matrix.cpp
void registerTimerClass(QuarnObjectRegistry& registry);       // Timer.cpp
void registerVarMapClass(QuarnObjectRegistry& registry);      // VarMap.cpp
void registerCallbackClasses(QuarnObjectRegistry& registry);  // SwiftCallback.cpp

}  // namespace quarn::detail
