// SPDX-License-Identifier: MIT
// Who gives each reference back when values cross an invocation: the core only borrows its
// arguments, the binding gives back what it encoded, and nobody touches what the caller owns,
// including values the application encoded through the C interface and adopted itself.

#include <QuarnCore/Lifecycle.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;

namespace {

// Callables made once for the whole suite: callback objects live until the process ends, so
// the baseline is taken after they exist.
class InvocationOwnership : public testing::Test {
protected:
  static void SetUpTestSuite() {
    map = VarMap::create();
    kept = VarMap::create();
    map->set("ignore", [](Any, Any, Any) {});
    map->set("throw", [](Any, Any) { throw std::runtime_error("from the callable"); });
    map->set("keep", [](Any value) { kept->set("kept", value); });
    map->set("typed", [](const std::string&) {});
  }
  static void TearDownTestSuite() {
    map.reset();
    kept.reset();
  }
  void SetUp() override { baseline = quarn_debug_live_object_count(); }

  static inline std::shared_ptr<VarMap> map;
  static inline std::shared_ptr<VarMap> kept;
  std::int64_t baseline = 0;
};

}  // namespace

TEST_F(InvocationOwnership, EveryPathGivesBackWhatItEncodedAndLeavesTheCallersValues) {
  struct Case {
    const char* what;
    std::function<void()> invoke;
  };
  auto adopted = [](CoreHandle encoded) { return QuarnObject::create(encoded); };
  const Case cases[] = {
      {"values encoded for the call",
       [] { map->invokeNamedCallback("ignore", std::int64_t{1}, 2.5f, "three"); }},
      {"values the application encoded and adopted",
       [&] {
         auto five = adopted(quarn_encode_int(5));
         auto text = adopted(quarn_encode_string("adopted"));
         map->invokeNamedCallback("ignore", five, Any(text), 1.0);
         EXPECT_EQ(five->useCount(), 1);  // still the wrapper's own reference, and only that
         EXPECT_EQ(text->useCount(), 1);
       }},
      {"a callable that throws",
       [&] {
         auto adoptedDouble = adopted(quarn_encode_double(0.5));
         EXPECT_THROW(map->invokeNamedCallback("throw", adoptedDouble, "encoded"),
                      std::runtime_error);
         EXPECT_EQ(adoptedDouble->useCount(), 1);
       }},
      {"a name with no callable",
       [&] {
         auto adoptedFloat = adopted(quarn_encode_float(1.5f));
         map->invokeNamedCallback("missing", adoptedFloat, std::int64_t{7}, "x");
         EXPECT_EQ(quarn::lastError(),
                   "quarn_varmap_invoke_callback_3arg: no callback under key 'missing'");
         EXPECT_EQ(adoptedFloat->useCount(), 1);
       }},
      {"a typed callable given another kind (not run)",
       [] {
         testing::internal::CaptureStdout();
         map->invokeNamedCallback("typed", std::int64_t{3});
         EXPECT_NE(testing::internal::GetCapturedStdout(), "");
       }},
      {"a map value passed on by its wrapper",
       [&] {
         kept->set("value", 4.0);
         map->invokeNamedCallback("ignore", kept->get("value"), (*kept)["value"], "x");
         kept->remove("value");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.invoke();
    EXPECT_EQ(quarn_debug_live_object_count(), baseline);
  }
}

TEST_F(InvocationOwnership, ACallableThatKeepsItsArgumentHoldsAReferenceOfItsOwn) {
  auto live = [this] { return quarn_debug_live_object_count() - baseline; };
  auto vec = quarn::vec3::create(1, 2, 3);
  map->invokeNamedCallback("keep", vec);  // an object arrives as a wrapper of its own
  EXPECT_EQ(vec->useCount(), 2);          // the caller's and the map's the callable stored it in
  vec.reset();
  EXPECT_EQ(live(), 1);  // the map's reference keeps it

  // Numbers and strings arrive decoded: what the callable stores is a value of its own.
  map->invokeNamedCallback("keep", "encoded");
  EXPECT_EQ(live(), 1);  // the vec3 went when it was replaced
  auto adopted = QuarnObject::create(quarn_encode_int(9));
  map->invokeNamedCallback("keep", adopted);
  EXPECT_EQ(live(), 2);  // the adopted int and the map's new one; the string is gone
  EXPECT_EQ(adopted->useCount(), 1);
  adopted.reset();
  kept->clear();
  EXPECT_EQ(live(), 0);
}
