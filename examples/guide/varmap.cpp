// SPDX-License-Identifier: MIT
// Guide: a VarMap's values, reading them, its keys, and walking over it.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <any>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

int main() {
  quarn::initialize();
  // page begin
  auto map = quarn::VarMap::create();
  map->set("position", quarn::vec3::create(1, 2, 3));  // an object: the map holds it
  map->set("answer", std::int64_t{42});                // numbers and strings: core values
  map->set("ratio", 0.5f);
  map->set("name", "quarn");
  map->set("greet", [](const std::string& who) { std::cout << "hello, " << who << '\n'; });

  quarn::VarMap& m = *map;  // m["key"] reads and stores like get() and set()
  m["scale"] = 2.0;
  m["name"] = nullptr;  // nullptr, std::nullopt, an empty Any or {} removes the key
  EXPECT(m.count() == 5 && !m.contains("name"));
  // page end

  // page begin
  quarn::Any value = map->get("position");  // or m["position"]
  auto object = std::any_cast<std::shared_ptr<quarn::QuarnObject>>(value);
  EXPECT(object->typeName() == "quarn::fvec3");                       // a plain QuarnObject,
  EXPECT(std::dynamic_pointer_cast<quarn::vec3>(object) == nullptr);  // not a vec3
  EXPECT(std::any_cast<std::shared_ptr<quarn::QuarnObject>>(m["answer"])->typeName() ==
         "quarn::value::Int");
  EXPECT(!map->get("missing").has_value());  // no such key: an empty Any
  // page end

  // page begin
  map->remove("ratio");
  EXPECT((map->keys() == std::vector<std::string>{"position", "answer", "greet", "scale"}));
  auto copy = map->clone();  // a new map with the same entries (the values are shared)
  copy->clear();
  EXPECT(copy->isEmpty() && map->count() == 4);
  EXPECT(map->description() == "VarMap(count: 4)");  // also std::cout << *map
  // page end

  // page begin
  for (const auto& [key, stored] : *map) {
    std::cout << key << ": " << (stored.has_value() ? "a value" : "gone") << '\n';
  }

  quarn::VarMapIterator walk = map->makeIterator();  // the keys are read now, once
  map->remove("answer");                             // still visited, with an empty value
  map->set("late", 1.0);                             // added later: not visited
  int visited = 0;
  while (std::optional<quarn::VarMapEntry> next = walk.next()) {
    ++visited;
    EXPECT(next->value.has_value() == (next->key != "answer"));
  }
  EXPECT(visited == 4);
  // page end
  quarn::exit();
  return guide::exitStatus();
}
