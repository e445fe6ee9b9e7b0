// SPDX-License-Identifier: MIT
// Every C++ spelling of the 64-bit signed integer is that one kind, and a stored value reads
// back as exactly what it is, on our core.

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>
#include <QuarnCore/detail/ValueKinds.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;

static_assert(!std::is_same_v<long, long long>, "the table below needs both spellings distinct");

TEST(TypedValues, EverySpellingOfTheSixtyFourBitIntegerIsStoredPassedAndReceived) {
  auto map = VarMap::create();
  std::vector<std::int64_t> received;
  map->set("long long", [&](long long v) { received.push_back(v); });
  map->set("const long&", [&](const long& v) { received.push_back(v); });
  map->set("int64 in an Any", Any(std::function<void(const long long&)>(
                                  [&](const long long& v) { received.push_back(v); })));
  map->set("any", [&](Any v) { received.push_back(std::any_cast<std::int64_t>(v)); });

  struct Case {
    const char* spelling;
    std::function<void(VarMap&)> store;
    std::function<void(VarMap&, const char*)> pass;
  };
  const Case cases[] = {
      {"5L", [](VarMap& m) { m.set("v", 5L); },
       [](VarMap& m, const char* f) { m.invokeNamedCallback(f, 5L); }},
      {"5LL", [](VarMap& m) { m["v"] = 5LL; },
       [](VarMap& m, const char* f) { m.invokeNamedCallback(f, 5LL); }},
      {"std::int64_t", [](VarMap& m) { m.set("v", std::int64_t{5}); },
       [](VarMap& m, const char* f) { m.invokeNamedCallback(f, std::int64_t{5}); }},
      {"long long in an Any", [](VarMap& m) { m.set("v", Any(5LL)); },
       [](VarMap& m, const char* f) { m.invokeNamedCallback(f, Any(5LL)); }},
      {"long in an Any", [](VarMap& m) { m.set("v", Any(5L)); },
       [](VarMap& m, const char* f) { m.invokeNamedCallback(f, Any(5L)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelling);
    map->remove("v");
    c.store(*map);
    EXPECT_EQ(map->getAs<std::int64_t>("v"), std::optional<std::int64_t>(5));
    EXPECT_EQ(map->getAs<long long>("v"), std::optional<long long>(5));
    EXPECT_EQ(map->getAs<long>("v"), std::optional<long>(5));
    EXPECT_EQ(map->getAs<QuarnObject>("v")->as<long long>(), std::optional<long long>(5));
    received.clear();
    for (const char* callable : {"long long", "const long&", "int64 in an Any", "any"}) {
      c.pass(*map, callable);
    }
    EXPECT_EQ(received, (std::vector<std::int64_t>{5, 5, 5, 5}));
  }
}

TEST(TypedValues, AStoredValueReadsBackAsExactlyWhatItIs) {
  auto map = VarMap::create();
  auto vec = quarn::vec3::create(1, 2, 3);
  map->set("int", std::int64_t{7});
  map->set("float", 1.5f);
  map->set("double", 2.25);
  map->set("string", "text");
  map->set("vec3", vec);
  map->set("map", map->clone());
  const std::int64_t baseline = quarn_debug_live_object_count();

  using Int = std::optional<std::int64_t>;
  using Float = std::optional<float>;
  using Double = std::optional<double>;
  using Text = std::optional<std::string>;
  struct Case {
    const char* key;
    Int asInt;
    Float asFloat;
    Double asDouble;
    Text asText;
    bool isVec3;
    bool isVarMap;
  };
  const Case cases[] = {
      // No conversion: an integer is not a float or a double, a float not a double.
      {"int", 7, {}, {}, {}, false, false},       {"float", {}, 1.5f, {}, {}, false, false},
      {"double", {}, {}, 2.25, {}, false, false}, {"string", {}, {}, {}, "text", false, false},
      {"vec3", {}, {}, {}, {}, true, false},      {"map", {}, {}, {}, {}, false, true},
      {"absent", {}, {}, {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(map->getAs<std::int64_t>(c.key), c.asInt);
    EXPECT_EQ(map->getAs<float>(c.key), c.asFloat);
    EXPECT_EQ(map->getAs<double>(c.key), c.asDouble);
    EXPECT_EQ(map->getAs<std::string>(c.key), c.asText);
    EXPECT_EQ(map->getAs<quarn::vec3>(c.key) != nullptr, c.isVec3);
    EXPECT_EQ(map->getAs<VarMap>(c.key) != nullptr, c.isVarMap);
    EXPECT_EQ(map->getAs<quarn::vec4>(c.key), nullptr);
    EXPECT_EQ(map->getAs<quarn::mat4>(c.key), nullptr);
    EXPECT_EQ(map->getAs<quarn::Timer>(c.key), nullptr);

    // The same as get(key) followed by as<T>(), and as a callable taking Any receives it.
    std::shared_ptr<QuarnObject> const object = map->getAs<QuarnObject>(c.key);
    EXPECT_EQ(object != nullptr, map->contains(c.key));
    Any const decoded = map->getAs<Any>(c.key);
    EXPECT_EQ(decoded.has_value(), object != nullptr);
    if (object != nullptr) {
      const QuarnObject& wrapper = *object;
      EXPECT_EQ(typeid(wrapper), typeid(QuarnObject));  // the plain wrapper get() makes
      EXPECT_EQ(object->as<std::int64_t>(), c.asInt);
      EXPECT_EQ(object->as<float>(), c.asFloat);
      EXPECT_EQ(object->as<double>(), c.asDouble);
      EXPECT_EQ(object->as<std::string>(), c.asText);
      EXPECT_EQ(object->as<quarn::vec3>() != nullptr, c.isVec3);
      EXPECT_EQ(decoded.type(), object->as<Any>().type());
    }
    EXPECT_EQ(quarn_debug_live_object_count(), baseline);  // nothing kept, nothing freed
  }

  // A wrapper read back is the same core object: writing through it changes the stored one.
  auto readBack = map->getAs<quarn::vec3>("vec3");
  ASSERT_NE(readBack, nullptr);
  EXPECT_EQ(readBack->cppHandle(), vec->cppHandle());
  readBack->setX(10);
  EXPECT_EQ(vec->x(), 10);
  EXPECT_EQ(
      std::any_cast<std::shared_ptr<QuarnObject>>(map->getAs<Any>("vec3"))->as<quarn::vec3>()->x(),
      10);
}

// Every value kind but objects: stored, it is the core value its row names, and it reads back
// as itself, so a row wired to another kind's encoder or name shows here.
TEST(TypedValues, EachKindIsStoredAsTheCoreValueItsRowNamesAndReadsBackAsItself) {
  auto map = VarMap::create();
  [&]<class... K>(quarn::detail::TypeList<K...>) {
    (
        [&] {
          if constexpr (!std::is_same_v<K, quarn::detail::ObjectKind>) {
            SCOPED_TRACE(K::kName);
            const typename K::Type value{};
            map->set("k", value);
            EXPECT_EQ(map->getAs<QuarnObject>("k")->typeName(), K::kCoreTypeName);
            EXPECT_EQ(map->getAs<typename K::Type>("k"), std::optional(value));
          }
        }(),
        ...);
  }(quarn::detail::ValueKinds{});
}
