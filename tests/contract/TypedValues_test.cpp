// SPDX-License-Identifier: MIT
// Every typed read of a value (getAs<T>, as<T>, a callable taking T) gives what the Any path
// gives, whatever a core's rules for which values each decoder accepts.

#include "FakeCoreTest.hpp"

#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;
using Rules = fake::FakeCore::DecodeRules;

namespace {

// What a read gave, as a table can say it: "none" for nothing (an empty optional, a null
// wrapper, a typed callable that did not run).
std::string describe(const Any& value) {
  if (const auto* i = std::any_cast<std::int64_t>(&value)) return "int64 " + std::to_string(*i);
  if (const auto* f = std::any_cast<float>(&value)) return "float " + std::to_string(*f);
  if (const auto* d = std::any_cast<double>(&value)) return "double " + std::to_string(*d);
  if (const auto* s = std::any_cast<std::string>(&value)) return "string " + *s;
  if (const auto* o = std::any_cast<std::shared_ptr<QuarnObject>>(&value)) {
    if (*o == nullptr) return "none";
    return std::dynamic_pointer_cast<quarn::vec3>(*o) != nullptr ? "vec3" : "object";
  }
  return value.has_value() ? "unexpected" : "none";
}
template <class T>
std::string describe(const std::optional<T>& value) {
  if (!value) return "none";
  if constexpr (std::is_integral_v<T>) return describe(Any(std::int64_t{*value}));  // long long
  return describe(Any(*value));
}
template <class T>
std::string describe(const std::shared_ptr<T>& object) {
  return describe(Any(std::shared_ptr<QuarnObject>(object)));
}

// The kind an Any outcome must hold for a read as T to give it, by describe()'s first word.
std::string kindOf(const std::string& outcome) { return outcome.substr(0, outcome.find(' ')); }

}  // namespace

class TypedValuesContract : public FakeCoreTest {
protected:
  void SetUp() override {
    FakeCoreTest::SetUp();
    core.typeName = [](CoreHandle h) -> const char* {
      return h == fake::handle(vec3Handle) ? "quarn::fvec3" : "quarn::Other";
    };
    map = VarMap::create();  // h1
  }
  void TearDown() override {
    map.reset();
    for (CoreHandle made : values) quarn_handle_release(made);
    FakeCoreTest::TearDown();
  }

  // getAs<T> of the stored value, which as<T> of get()'s wrapper must give too.
  template <class T>
  std::string read() {
    const std::string viaGetAs = describe(map->getAs<T>("k"));
    const auto object = map->getAs<QuarnObject>("k");
    EXPECT_EQ(describe(object->as<T>()), viaGetAs) << "as<T> and getAs<T> differ";
    return viaGetAs;
  }

  static constexpr std::uintptr_t vec3Handle = 900, otherHandle = 901;
  std::shared_ptr<VarMap> map;
  std::vector<CoreHandle> values;  // the references the test holds on what it encoded
};

// The stored kinds, under each rule set: the Any path follows the decode order (integer,
// float, double, string, object), and every typed read gives exactly its kind's share of it.
TEST_F(TypedValuesContract, EveryTypedReadGivesWhatTheAnyPathGivesUnderEveryDecodingRuleSet) {
  struct Stored {
    const char* name;
    std::function<CoreHandle()> make;
  };
  const Stored stored[] = {
      {"int", [] { return quarn_encode_int(-7); }},
      {"float", [] { return quarn_encode_float(1.5f); }},
      {"double", [] { return quarn_encode_double(2.25); }},
      {"string", [] { return quarn_encode_string("text"); }},
      {"vec3", [] { return fake::handle(vec3Handle); }},
      {"other object", [] { return fake::handle(otherHandle); }},
  };
  struct RuleSet {
    const char* name;
    Rules rules;
    std::vector<std::string> anyPath;  // per stored kind, in the order above
  };
  const std::vector<std::string> ownKinds{"int64 -7",
                                          "float " + std::to_string(1.5f),
                                          "double " + std::to_string(2.25),
                                          "string text",
                                          "vec3",
                                          "object"};
  const RuleSet ruleSets[] = {
      {"ours", Rules::ours, ownKinds},
      {"floats and doubles refuse integers", Rules::exact, ownKinds},
      {"floats refuse integers, doubles take them", Rules::onlyDoublesWiden, ownKinds},
      {"strings answer for everything",
       Rules::stringsForEverything,
       {ownKinds[0], ownKinds[1], ownKinds[2], "string text", "string object", "string object"}},
  };

  std::string ran;  // what the typed callable fired last received
  auto note = [&ran](const Any& value) { ran = describe(value); };
  (*map)["int64"] = [&](std::int64_t v) { note(v); };  // ids 1 to 5, as the table says
  (*map)["float"] = [&](float v) { note(v); };
  (*map)["double"] = [&](double v) { note(v); };
  (*map)["string"] = [&](const std::string& v) { note(v); };
  (*map)["object"] = [&](std::shared_ptr<QuarnObject> v) { note(v); };
  struct TypedCallable {
    std::uint64_t id;
    std::vector<std::string> runsFor;  // the kinds of Any outcome it receives
  };
  const TypedCallable callables[] = {
      {1, {"int64"}}, {2, {"float"}}, {3, {"double"}}, {4, {"string"}}, {5, {"vec3", "object"}},
  };

  for (const RuleSet& set : ruleSets) {
    core.decodeBy(set.rules);
    for (std::size_t kind = 0; kind < std::size(stored); ++kind) {
      SCOPED_TRACE(std::string(set.name) + " / " + stored[kind].name);
      CoreHandle const value = stored[kind].make();
      values.push_back(value);
      core.varmapGet = [&](CoreHandle, const char*) { return quarn_handle_retain(value); };
      const std::string any = describe(map->getAs<Any>("k"));
      ASSERT_EQ(any, set.anyPath[kind]);
      auto share = [&any](const std::string& forKind) {
        return kindOf(any) == forKind ? any : "none";
      };

      EXPECT_EQ(read<std::int64_t>(), share("int64"));
      EXPECT_EQ(read<long long>(), share("int64"));
      EXPECT_EQ(read<float>(), share("float"));
      EXPECT_EQ(read<double>(), share("double"));
      EXPECT_EQ(read<std::string>(), share("string"));
      EXPECT_EQ(read<quarn::vec3>(), share("vec3"));
      EXPECT_EQ(read<quarn::vec4>(), "none");

      for (const TypedCallable& callable : callables) {
        SCOPED_TRACE(callable.id);
        bool const runs =
            std::count(callable.runsFor.begin(), callable.runsFor.end(), kindOf(any)) != 0;
        ran = "none";
        testing::internal::CaptureStdout();
        core.invoker1(callable.id, value);
        EXPECT_EQ(testing::internal::GetCapturedStdout().empty(), runs);  // else a warning
        EXPECT_EQ(ran, runs ? any : "none");
      }
    }
  }
}

// On our core's rules, a read of a value's own kind makes the tries before that kind, then
// its own, and nothing more.
TEST_F(TypedValuesContract, AReadOfAValuesOwnKindMakesTheTriesUpToThatKind) {
  core.decodeBy(Rules::ours);
  struct Case {
    const char* name;
    std::function<CoreHandle()> make;
    std::function<void()> read;
    Calls calls;  // after the map's get; hV is the value
  };
  const std::string release = "quarn_handle_release(hV)";  // get's reference, or a wrapper's
  const Case cases[] = {
      {"int64",
       [] { return quarn_encode_int(7); },
       [&] { EXPECT_EQ(map->getAs<std::int64_t>("k"), 7); },
       {"quarn_try_decode_int(hV)", release}},
      {"float",
       [] { return quarn_encode_float(1.5f); },
       [&] { EXPECT_EQ(map->getAs<float>("k"), 1.5f); },
       {"quarn_try_decode_int(hV)", "quarn_try_decode_float(hV)", release}},
      {"double",
       [] { return quarn_encode_double(2.25); },
       [&] { EXPECT_EQ(map->getAs<double>("k"), 2.25); },
       {"quarn_try_decode_int(hV)", "quarn_try_decode_float(hV)", "quarn_try_decode_double(hV)",
        release}},
      {"string",
       [] { return quarn_encode_string("text"); },
       [&] { EXPECT_EQ(map->getAs<std::string>("k"), "text"); },
       {"quarn_try_decode_int(hV)", "quarn_try_decode_float(hV)", "quarn_try_decode_double(hV)",
        "quarn_try_decode_string(hV)", release}},
      {"vec3",
       [] { return fake::handle(vec3Handle); },
       [&] { EXPECT_NE(map->getAs<quarn::vec3>("k"), nullptr); },
       {"quarn_try_decode_int(hV)", "quarn_try_decode_float(hV)", "quarn_try_decode_double(hV)",
        "quarn_try_decode_string(hV)", "quarn_handle_type_name(hV)", "quarn_handle_retain(hV)",
        release, release}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHandle const value = c.make();
    values.push_back(value);
    core.varmapGet = [&](CoreHandle, const char*) { return value; };
    core.retained(value, "get");  // the reference get returns
    core.clearCalls();
    c.read();
    const std::string v = "h" + std::to_string(reinterpret_cast<std::uintptr_t>(value));
    Calls expected{"quarn_varmap_get(h1, \"k\")"};
    for (std::string call : c.calls) {
      expected.push_back(call.replace(call.find("hV"), 2, v));
    }
    EXPECT_EQ(core.calls(), expected);
  }
}
