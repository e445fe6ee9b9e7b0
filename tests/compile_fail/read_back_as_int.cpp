// SPDX-License-Identifier: MIT
// Values read back as one of the kinds, never as a type they would convert to.
// expect: A value reads back as std::int64_t,
#include <QuarnCore/VarMap.hpp>

auto misuse(const quarn::VarMap& map) { return map.getAs<int>("k"); }
