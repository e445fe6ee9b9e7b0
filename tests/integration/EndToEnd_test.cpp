// SPDX-License-Identifier: MIT
// The whole road on our core: a callable stored in a map, run by name, its arguments
// encoded by the binding, decoded by the core's entry-point call and delivered.

#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;

namespace {

// A printable account of a decoded value, so that a table can say what should arrive.
std::string describe(const Any& value) {
  // any_cast on a pointer gives null unless the type matches exactly, so a float is never reported
  // as a double and the order of these tests does not affect the result.
  if (auto* i = std::any_cast<std::int64_t>(&value)) return "int64 " + std::to_string(*i);
  if (auto* f = std::any_cast<float>(&value)) return "float " + std::to_string(*f);
  if (auto* d = std::any_cast<double>(&value)) return "double " + std::to_string(*d);
  if (auto* s = std::any_cast<std::string>(&value)) return "string '" + *s + "'";
  if (auto* o = std::any_cast<std::shared_ptr<QuarnObject>>(&value)) {
    return "object " + (*o)->typeName();
  }
  // Names the type instead of failing, so that a mismatch in the table shows what really arrived.
  return std::string("unexpected ") + value.type().name();
}

}  // namespace

class EndToEnd : public testing::Test {
protected:
  std::shared_ptr<VarMap> map = VarMap::create();
  std::vector<std::string> received;
};

TEST_F(EndToEnd, CallableTakingOneAnyRunByNameWithFiveReceivesTheInteger5) {
  Any got;
  (*map)["handler"] = [&](Any value) { got = std::move(value); };
  map->invokeNamedCallback("handler", std::int64_t{5});
  // Checked with ASSERT first, so that the cast below cannot throw on a value of another type.
  ASSERT_EQ(got.type(), typeid(std::int64_t));
  EXPECT_EQ(std::any_cast<std::int64_t>(got), 5);
}

TEST_F(EndToEnd, EveryShapeReceivesWhatTheCoreDecoded) {
  // Appends rather than overwrites, so a callable that runs twice for one call leaves two entries
  // and fails the comparison.
  auto note = [this](std::string text) { received.push_back(std::move(text)); };
  auto vec = quarn::vec3::create(1, 2, 3);
  (*map)["int64"] = [&](std::int64_t v) { note("int64 " + std::to_string(v)); };
  (*map)["float"] = [&](const float& v) { note("float " + std::to_string(v)); };
  (*map)["double"] = [&](double v) { note("double " + std::to_string(v)); };
  (*map)["string"] = [&](const std::string& v) { note("string '" + v + "'"); };
  (*map)["object"] = [&](std::shared_ptr<QuarnObject> o) {
    // Compares the core handles, since the decoded argument may be a new wrapper around the same
    // core object.
    note("object " + o->typeName() + (o->cppHandle() == vec->cppHandle() ? " (same)" : ""));
  };
  (*map)["any"] = [&](Any v) { note(describe(v)); };
  (*map)["two"] = [&](Any a, const Any& b) { note(describe(a) + ", " + describe(b)); };
  (*map)["three"] = [&](Any a, Any b, Any& c) {
    note(describe(a) + ", " + describe(b) + ", " + describe(c));
  };
  (*map)["none"] = [&] { note("none"); };

  // The callable takes int64, but the table's integers stay within the int32 range, whose two ends
  // are tried: -2147483648 and 2147483647.
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
  struct Case {
    // Wrapped in a function so that the call happens when its row is reached, after `received` has
    // been cleared, and not while the table is built.
    std::function<void()> invoke;
    std::string expected;
  };
  // Two rows are easy to misread. The 8-byte text with a NUL after "cut" arrives as "cut", because
  // it ends at the first NUL. The callable without parameters also runs when it is given an
  // argument, which it ignores.
  const Case cases[] = {
      {[&] { map->invokeNamedCallback("int64", std::int64_t{-1}); }, "int64 -1"},
      {[&] { map->invokeNamedCallback("int64", lowest); }, "int64 -2147483648"},
      {[&] { map->invokeNamedCallback("int64", Any(highest)); }, "int64 2147483647"},
      {[&] { map->invokeNamedCallback("float", 1.5f); }, "float " + std::to_string(1.5f)},
      {[&] { map->invokeNamedCallback("double", 0.1); }, "double " + std::to_string(0.1)},
      {[&] { map->invokeNamedCallback("string", std::string("cut\0here", 8)); }, "string 'cut'"},
      {[&] { map->invokeNamedCallback("object", vec); }, "object quarn::fvec3 (same)"},
      {[&] { map->invokeNamedCallback("any", "text"); }, "string 'text'"},
      {[&] { map->invokeNamedCallback("any", Any(std::shared_ptr<const quarn::vec3>(vec))); },
       "object quarn::fvec3"},
      {[&] { map->invokeNamedCallback("two", 2.5, std::int64_t{0}); },
       "double " + std::to_string(2.5) + ", int64 0"},
      {[&] { map->invokeNamedCallback("three", map, Any(0.5f), "z"); },
       "object quarn::varmap::VarMap, float " + std::to_string(0.5f) + ", string 'z'"},
      {[&] { map->invokeNamedCallback("none"); }, "none"},
      {[&] { map->invokeNamedCallback("none", std::int64_t{1}); }, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    received.clear();
    c.invoke();
    // Compares the whole list, so the callable must have run exactly once and nothing else may
    // have run beside it.
    EXPECT_EQ(received, std::vector<std::string>{c.expected});
  }
}

TEST_F(EndToEnd, WrongArityAndUnknownNamesRunNothing) {
  int runs = 0;
  (*map)["one"] = [&](Any) { ++runs; };
  (*map)["two"] = [&](Any, Any) { ++runs; };
  map->set("vec", quarn::vec3::create());
  // A core callback object that no callable of the binding belongs to: ignored silently.
  map->set("bare", QuarnObject::create(quarn_swiftcallback_create()));
  // Both streams are captured, because the bare callback object has to be ignored without a
  // warning for every count of arguments from none to three.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  map->invokeNamedCallback("bare");
  map->invokeNamedCallback("bare", std::int64_t{1});
  map->invokeNamedCallback("bare", std::int64_t{1}, std::int64_t{2});
  map->invokeNamedCallback("bare", std::int64_t{1}, std::int64_t{2}, std::int64_t{3});
  // Ends only the stderr capture. The stdout capture goes on, so it also covers the calls with too
  // many arguments, the unknown name and the value that is no callback.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  map->invokeNamedCallback("one", std::int64_t{1}, std::int64_t{2});
  map->invokeNamedCallback("one", std::int64_t{1}, std::int64_t{2}, std::int64_t{3});
  map->invokeNamedCallback("two", std::int64_t{1}, std::int64_t{2}, std::int64_t{3});
  map->invokeNamedCallback("missing", std::int64_t{1});
  map->invokeNamedCallback("vec");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(runs, 0);

  // Started again because reading the captured text above ended the earlier capture. Too few
  // arguments differ from too many: the callable still does not run, but a warning is printed.
  testing::internal::CaptureStdout();
  map->invokeNamedCallback("one");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: SwiftCallback1 invoked without argument\n");
  EXPECT_EQ(runs, 0);
}

TEST_F(EndToEnd, ExceptionFromTheCallableComesOutOfInvokeAndTheCoreStaysUsable) {
  // Taken when the fixture's map already exists, so the map is not part of the difference. Only
  // the two callables stored below should add to it.
  const auto baseline = quarn_debug_live_object_count();
  (*map)["fails"] = [](std::int64_t value) {
    throw std::out_of_range("rejected " + std::to_string(value));
  };
  int runs = 0;
  (*map)["works"] = [&] { ++runs; };
  // Repeated so that a leak would add up: one encoded argument lost per throw would leave three
  // objects too many at the end.
  for (int i = 0; i < 3; ++i) {
    try {
      map->invokeNamedCallback("fails", std::int64_t{i});
      // Reached only if the call returns normally, which would mean that the exception was
      // swallowed on its way out.
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(e.what(), "rejected " + std::to_string(i));
    }
  }
  // Fired on the same map after three throws, to show that an exception leaves the map able to run
  // other callables.
  map->invokeNamedCallback("works");
  EXPECT_EQ(runs, 1);
  // The encoded arguments were given back by the core although the callable threw; the two
  // callback objects stay.
  EXPECT_EQ(quarn_debug_live_object_count(), baseline + 2);
}

using EndToEndDeathTest = EndToEnd;

TEST_F(EndToEndDeathTest, CallbackOfTwoOrThreeAnyFiredWithOneArgumentStopsTheProcess) {
  (*map)["two"] = [](Any, Any) {};
  (*map)["three"] = [](Any, Any, Any) {};
  EXPECT_DEATH(map->invokeNamedCallback("two", std::int64_t{1}),
               "QuarnCore fatal error: SwiftCallback2 requires invoke2arg, not invoke");
  // Fired with no argument at all, yet the message names the same entry point as for one argument:
  // both counts reach the callable through invoke.
  EXPECT_DEATH(map->invokeNamedCallback("three"),
               "QuarnCore fatal error: SwiftCallback3 requires invoke3arg, not invoke");
}

// The counterpart of the test where the exception comes out of invokeNamedCallback. Here the C
// function is called directly, so the process stops, and the message must still carry the
// exception's own text.
TEST_F(EndToEndDeathTest, ExceptionWhenTheCoreFiresWithoutAnInvokeNamedCallbackStops) {
  (*map)["fails"] = [] { throw std::runtime_error("nobody catches this"); };
  // The core fires the callable on its own: no invokeNamedCallback waits for it.
  EXPECT_DEATH(quarn_varmap_invoke_callback(map->cppHandle(), "fails"),
               "QuarnCore fatal error: Uncaught exception in a callback fired by the core: "
               "nobody catches this");
}
