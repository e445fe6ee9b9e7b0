// SPDX-License-Identifier: MIT
// Guide: how long callables, read values, maps and iterators live.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <any>
#include <cstdint>
#include <memory>

int main() {
  quarn::initialize();
  // page begin
  auto captured = std::make_shared<int>(0);
  {
    auto map = quarn::VarMap::create();
    map->set("keep", [captured] {});
    map->remove("keep");
  }  // the key and the map are gone, and no reference to the callable is left...
  EXPECT(captured.use_count() == 2);  // ...but the callable and what it captured live on

  auto map = quarn::VarMap::create();
  map->set("a", std::int64_t{1});
  quarn::Any read = map->get("a");  // a new plain QuarnObject with a core reference of its own
  map->remove("a");
  auto value = std::any_cast<std::shared_ptr<quarn::QuarnObject>>(read);
  EXPECT(value->typeName() == "quarn::value::Int" && value->useCount() == 1);  // still there

  map->set("b", std::int64_t{2});
  std::weak_ptr<quarn::VarMap> watch = map;
  quarn::VarMapIterator walk = map->makeIterator();
  map.reset();
  EXPECT(!watch.expired() && walk.next()->key == "b");  // an iterator keeps its map alive

  // for (const auto& [key, value] : *source->clone()) is wrong: the clone is destroyed
  // before the loop starts. Keep the clone in a variable first:
  auto source = quarn::VarMap::create();
  source->set("c", 3.0);
  auto snapshot = source->clone();
  int entries = 0;
  for (const auto& entry : *snapshot) entries += entry.value.has_value() ? 1 : 0;
  EXPECT(entries == 1);
  // page end
  quarn::exit();
  return guide::exitStatus();
}
