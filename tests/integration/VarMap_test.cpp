// SPDX-License-Identifier: MIT
// VarMap on our core: what is stored is what the core holds, and reads give plain wrappers.

#include <QuarnCore/Timer.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;

namespace {

// Exercises the core's string-keyed map through its wrapper: storing, removing, cloning and
// iterating. Reads return an Any, from which objectIn() takes the shared wrapper; it throws
// std::bad_any_cast when the Any is empty or holds another type. Comparing the handles of these
// wrappers tells a shared core object from a copy. The tests also rely on keys being listed in the
// order they were inserted.
std::shared_ptr<QuarnObject> objectIn(const Any& value) {
  return std::any_cast<std::shared_ptr<QuarnObject>>(value);
}

}  // namespace

TEST(VarMapOnCore, StoredValuesAreHeldByTheCoreAndReadBackAsPlainWrappers) {
  auto map = VarMap::create();
  auto vec = quarn::vec3::create(1, 2, 3);
  map->set("vec", vec);
  map->set("int", std::int64_t{-3});
  (*map)["float"] = 1.5f;
  (*map)["double"] = 2.5;
  (*map)[std::string("text")] = std::string("hello");
  struct Case {
    const char* key;
    const char* typeName;
  } const cases[] = {{"vec", "quarn::fvec3"},
                     {"int", "quarn::value::Int"},
                     {"float", "quarn::value::Float"},
                     {"double", "quarn::value::Double"},
                     {"text", "quarn::value::String"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto object = objectIn(map->get(c.key));
    const QuarnObject& read = *object;
    // typeid on a reference to a polymorphic object gives its dynamic type, so a vec3 wrapper
    // returned for "vec" would fail here.
    EXPECT_EQ(typeid(read), typeid(QuarnObject));
    EXPECT_EQ(object->typeName(), c.typeName);
  }
  EXPECT_EQ(objectIn((*map)["vec"])->cppHandle(), vec->cppHandle());  // the same core object
  EXPECT_EQ(vec->useCount(), 2);                         // the application's wrapper and the map
  EXPECT_EQ(objectIn(map->get("text"))->useCount(), 2);  // the map's and this read's
  EXPECT_EQ(map->keys(), (std::vector<std::string>{"vec", "int", "float", "double", "text"}));
  EXPECT_EQ(map->count(), 5);
  EXPECT_EQ(map->description(), "VarMap(count: 5)");
}

TEST(VarMapOnCore, KeysAreCutAtTheirFirstNul) {
  auto map = VarMap::create();
  // The explicit length 11 (3 + 1 + 7) carries the NUL and the text after it into the view;
  // without it the view would already end at the NUL.
  map->set(std::string_view("key\0ignored", 11), std::int64_t{1});
  EXPECT_TRUE(map->contains("key"));
  EXPECT_TRUE(map->contains(std::string("key\0other", 9)));
  EXPECT_EQ(map->keys(), std::vector<std::string>{"key"});
  const std::string longKey(300, 'x');
  map->set(longKey, 1.0);
  EXPECT_TRUE(map->contains(longKey.c_str()));
}

TEST(VarMapOnCore, EmptyValuesRemoveAndClearEmpties) {
  auto map = VarMap::create();
  for (const char* key : {"a", "b", "c", "d"}) map->set(key, std::int64_t{1});
  // An empty Any, nullptr and std::nullopt each remove the key they are assigned to, which leaves
  // only "d".
  map->set("a", Any());
  (*map)["b"] = nullptr;
  (*map)["c"] = std::nullopt;
  EXPECT_EQ(map->keys(), std::vector<std::string>{"d"});
  EXPECT_FALSE((*map)["a"].value().has_value());
  map->clear();
  EXPECT_TRUE(map->isEmpty());
  std::ostringstream text;
  text << *map;
  EXPECT_EQ(text.str(), "VarMap(count: 0)");
}

TEST(VarMapOnCore, CloneIsANewMapWithTheSameEntries) {
  auto map = VarMap::create();
  map->set("a", std::int64_t{1});
  auto copy = map->clone();
  EXPECT_NE(copy->cppHandle(), map->cppHandle());
  copy->set("b", std::int64_t{2});
  EXPECT_EQ(copy->keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(map->keys(), std::vector<std::string>{"a"});
  // The clone is shallow: the maps are separate, but their entries for "a" refer to one core
  // object.
  EXPECT_EQ(objectIn(copy->get("a"))->cppHandle(), objectIn(map->get("a"))->cppHandle());
}

TEST(VarMapOnCore, IterationWalksTheSnapshotAndReadsEachValueOnItsTurn) {
  auto map = VarMap::create();
  for (const char* key : {"a", "b", "c"}) map->set(key, quarn::vec3::create());
  // The key list a, b, c is fixed here, while values are fetched by next(), so the edits below
  // affect what is read but not which keys are visited.
  auto iterator = map->makeIterator();
  map->remove("b");
  map->set("c", quarn::Timer::create());  // replaced: read in its new state
  map->set("z", std::int64_t{1});         // added: not visited
  std::vector<std::string> walked;
  while (auto entry = iterator.next()) {
    walked.push_back(entry->key + "=" +
                     (entry->value.has_value() ? objectIn(entry->value)->typeName() : "empty"));
  }
  EXPECT_EQ(walked, (std::vector<std::string>{"a=quarn::fvec3", "b=empty", "c=quarn::Timer"}));
  EXPECT_FALSE(iterator.next().has_value());

  std::vector<std::string> keys;
  // A new loop takes a new snapshot, which lacks the removed "b" and includes "z".
  for (const auto& [key, value] : *map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "z"}));
}

TEST(VarMapOnCore, IteratorKeepsTheMapAlive) {
  const auto baseline = quarn_debug_live_object_count();
  {
    auto map = VarMap::create();
    map->set("a", std::int64_t{7});
    auto iterator = map->makeIterator();
    // Drops the application's only map wrapper, so next() works only because the iterator holds
    // the map itself.
    map.reset();
    auto entry = iterator.next();
    // An assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(objectIn(entry->value)->typeName(), "quarn::value::Int");
  }
  // Back at the baseline, the iterator has also let go of the map it kept alive.
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}
