// A plain int is not std::int64_t; storing it would need a conversion the library never makes.
// expect: VarMap stores only std::int64_t, float, double, strings
#include <QuarnCore/VarMap.hpp>

void misuse(quarn::VarMap& map) { map["k"] = 5; }
