// A truth value is none of the five kinds the core can receive.
// expect: invokeNamedCallback arguments must be Any, std::int64_t, float, double
#include <QuarnCore/VarMap.hpp>

void misuse(const quarn::VarMap& map) { map.invokeNamedCallback("f", true); }
