// SPDX-License-Identifier: MIT
// Objects arrive as std::shared_ptr<QuarnObject>, never as a subclass pointer.
// expect: A callable stored in a VarMap must take nothing; or one std::int64_t
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

void misuse(quarn::VarMap& map) {
  map["k"] = [](const std::shared_ptr<quarn::vec3>&) {};
}
