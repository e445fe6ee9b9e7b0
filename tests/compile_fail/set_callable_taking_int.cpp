// int is not std::int64_t: shapes are matched exactly.
// expect: A callable stored in a VarMap must take nothing; or one std::int64_t
#include <QuarnCore/VarMap.hpp>

void misuse(quarn::VarMap& map) {
  map.set("k", [](int) {});
}
