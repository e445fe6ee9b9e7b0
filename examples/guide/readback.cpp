// SPDX-License-Identifier: MIT
// Guide: reading stored values back as what they are, and the spellings of the 64-bit
// integer.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

int main() {
  quarn::initialize();
  // page begin
  auto map = quarn::VarMap::create();
  map->set("answer", 42L);  // long, long long and std::int64_t are one kind
  map->set("ratio", 0.5f);
  map->set("name", "quarn");
  map->set("position", quarn::vec3::create(1, 2, 3));

  EXPECT(map->getAs<std::int64_t>("answer") == 42);
  EXPECT(!map->getAs<double>("answer").has_value());  // an integer is not a double: no conversion
  EXPECT(map->getAs<float>("ratio") == 0.5f);
  EXPECT(map->getAs<std::string>("name") == "quarn");
  EXPECT(!map->getAs<std::int64_t>("missing").has_value());

  std::shared_ptr<quarn::vec3> position = map->getAs<quarn::vec3>("position");
  EXPECT(position != nullptr && map->getAs<quarn::mat4>("position") == nullptr);
  position->setX(10);  // the same core object as the stored one
  EXPECT(map->getAs<quarn::vec3>("position")->x() == 10);

  std::shared_ptr<quarn::QuarnObject> plain = map->getAs<quarn::QuarnObject>("answer");
  EXPECT(plain->typeName() == "quarn::value::Int" && plain->as<std::int64_t>() == 42);
  // page end
  quarn::exit();
  return 0;
}
