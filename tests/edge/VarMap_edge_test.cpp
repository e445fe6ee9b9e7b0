// SPDX-License-Identifier: MIT
// Misuse a caller can reach through the VarMap API: null keys through the proxy, wrappers
// around null handles, empty callables, every spelling of an accepted callable inside an Any,
// and the type names that fatal messages print.

#include <QuarnCore/Lifecycle.hpp>
#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/VarMap.hpp>

#include "OptionalCore.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;

namespace {

// A failing core call leaves a known last error, so that a later core call is visible.
void markLastError() {
  // The null handle is refused and the refusal is written as the last error, so no map is needed
  // to set the mark.
  quarn_varmap_size(nullptr);
  // A failed ASSERT_EQ leaves just this helper; the test that called it goes on.
  ASSERT_EQ(quarn::lastError(), "quarn_varmap_size: null handle");
}

// It sits at namespace scope, unlike Local in the last test, whose name belongs to a function;
// both must print without their scope.
struct PlainStruct {};

}  // namespace

TEST(VarMapEdge, ANullKeyThroughTheProxyIsTheCoresNullKey) {
  auto map = VarMap::create();
  // A typed pointer variable, because a bare nullptr in the brackets would have type
  // std::nullptr_t instead of const char*.
  const char* const null = nullptr;
  (*map)[null] = std::int64_t{1};
  // The proxy's write goes through the taking setter when the loaded core has one, else through
  // the plain setter, and the error text names the call that refused the key.
  EXPECT_EQ(quarn::lastError(), quarn::detail::optionalCore.setTaking != nullptr
                                    ? "quarn_varmap_set_taking: null key"
                                    : "quarn_varmap_set: null key");
  // The refused write must not have turned into an entry, neither a counted one nor one under the
  // empty string.
  EXPECT_EQ(map->count(), 0);
  EXPECT_FALSE(map->contains(""));

  markLastError();
  // Spelling out Any makes the proxy convert, which is the read; with auto the variable would hold
  // the proxy itself.
  Any const read = (*map)[null];
  EXPECT_FALSE(read.has_value());
  EXPECT_EQ(quarn::lastError(), "quarn_varmap_get: null key");
}

TEST(VarMapEdge, AWrapperAroundANullHandleIsANullObject) {
  auto map = VarMap::create();
  map->set("k", 1.0);

  markLastError();
  QuarnObject::create(nullptr).reset();  // no core call: the last error stays
  EXPECT_EQ(quarn::lastError(), "quarn_varmap_size: null handle");

  map->set("k", QuarnObject::create(nullptr));  // stored, it removes the key
  EXPECT_FALSE(map->contains("k"));
  // The key is put back so that the second removal, with the null wrapper inside an Any, has
  // something to remove.
  map->set("k", 1.0);
  map->set("k", Any(QuarnObject::create(nullptr)));
  EXPECT_FALSE(map->contains("k"));

  markLastError();  // it reads back as nothing, with no core call
  auto const null = QuarnObject::create(nullptr);
  EXPECT_EQ(null->as<std::int64_t>(), std::nullopt);
  EXPECT_FALSE(null->as<Any>().has_value());
  EXPECT_EQ(null->as<quarn::VarMap>(), nullptr);
  EXPECT_EQ(quarn::lastError(), "quarn_varmap_size: null handle");

  map->set("f", [](Any) {});
  // EXPECT_DEATH runs its statement in a child process, so this map is still usable for the next
  // check.
  EXPECT_DEATH(map->invokeNamedCallback("f", QuarnObject::create(nullptr)),
               "QuarnCore fatal error: Cannot encode a null QuarnObject");
  EXPECT_DEATH(map->invokeNamedCallback("f", Any(QuarnObject::create(nullptr))),
               "QuarnCore fatal error: Cannot encode a null QuarnObject");
}

TEST(VarMapEdge, EmptyCallablesAreRefusedWhenStoredOrMadeIntoCallbacks) {
  auto map = VarMap::create();
  const char* const message = "QuarnCore fatal error: Cannot store an empty callable";
  // Each misuse is kept in a closure so that it runs first inside the death test's child; run
  // here, the first one would end the whole test program.
  const std::function<void()> cases[] = {
      [&] { map->set("k", std::function<void()>()); },
      [&] { map->set("k", std::function<void(std::int64_t)>()); },
      [&] { map->set("k", std::function<void(const Any&, Any)>()); },
      [&] { map->set("k", static_cast<void (*)(double)>(nullptr)); },
      [&] { (*map)["k"] = static_cast<void (*)()>(nullptr); },
      [&] { map->set("k", Any(std::function<void(Any)>())); },
      [&] { map->set("k", Any(std::function<void(const std::string&)>())); },
      [] { (void)quarn::SwiftCallback::create(nullptr); },
      [] { (void)quarn::SwiftCallback1::create(nullptr); },
      [] { (void)quarn::SwiftCallback2::create(nullptr); },
      [] { (void)quarn::SwiftCallback3::create(nullptr); },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index is the only name a case has: a trace of 4 means the assignment through the proxy.
    SCOPED_TRACE(i);
    EXPECT_DEATH(cases[i](), message);
  }
}

TEST(VarMapEdge, EverySpellingOfAnAcceptedCallableInsideAnAnyIsStoredAndRuns) {
  auto map = VarMap::create();
  int ran = 0;
  struct Case {
    const char* spelling;
    Any callable;
    std::function<void()> fire;
  };
  // The inner closure copies the arguments and the shared pointer to the map, since it runs after
  // invoke has returned. The number of arguments picks the callback form, so it must match the
  // callable of the same case.
  auto invoke = [&](auto... args) { return [=] { map->invokeNamedCallback("k", args...); }; };
  const Case cases[] = {
      {"()", std::function<void()>([&] { ++ran; }), invoke()},
      {"(const std::int64_t&)", std::function<void(const std::int64_t&)>([&](auto) { ++ran; }),
       invoke(std::int64_t{1})},
      {"(std::int64_t&&)", std::function<void(std::int64_t&&)>([&](auto) { ++ran; }),
       invoke(std::int64_t{1})},
      {"(float&)", std::function<void(float&)>([&](auto) { ++ran; }), invoke(1.0f)},
      {"(const double&&)", std::function<void(const double&&)>([&](auto&&) { ++ran; }),
       invoke(1.0)},
      {"(std::string&)", std::function<void(std::string&)>([&](auto&) { ++ran; }), invoke("s")},
      {"(const std::shared_ptr<QuarnObject>&)",
       std::function<void(const std::shared_ptr<QuarnObject>&)>([&](auto&) { ++ran; }),
       invoke(map)},
      {"(Any&)", std::function<void(Any&)>([&](auto&) { ++ran; }), invoke(1.0)},
      {"(Any&&, const Any&)", std::function<void(Any&&, const Any&)>([&](auto&&, auto&) { ++ran; }),
       invoke(1.0, 2.0)},
      {"(const Any&, Any&, Any&&)",
       std::function<void(const Any&, Any&, Any&&)>([&](auto&, auto&, auto&&) { ++ran; }),
       invoke(1.0, 2.0, 3.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelling);
    // Without this reset, a callable that did not run would still show the 1 left by the case
    // before it.
    ran = 0;
    // All cases share the key "k", which the fire closures have fixed, so each store must replace
    // the callable before it.
    map->set("k", c.callable);
    c.fire();
    EXPECT_EQ(ran, 1);
  }
}

TEST(VarMapEdge, FatalMessagesNameTypesAsAPersonReadsThem) {
  auto map = VarMap::create();
  // A lambda made inside another lambda has a type name nested in its parent's; the message should
  // still say just "lambda".
  auto nested = [] {
    auto inner = [](int) {};
    return inner;
  };
  struct Local {};
  // The name is used as part of a regular expression, hence the escaped parentheses in the
  // std::function case.
  struct Case {
    Any value;
    const char* name;
  };
  const Case cases[] = {
      {Any([](int) {}), "lambda"},
      {Any(nested()), "lambda"},
      {Any(std::function<void(int)>()), "function<void \\(int\\)>"},
      {Any(PlainStruct{}), "PlainStruct"},
      {Any(Local{}), "Local"},
      {Any(std::make_shared<std::string>()), "shared_ptr<basic_string<char, char_traits<char>, "
                                             "allocator<char> > >"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern runs from the fixed text before the name to the text after it, so a leftover
    // scope such as a namespace in front of the name makes the match fail.
    EXPECT_DEATH(map->set("k", c.value), std::string("QuarnCore fatal error: Cannot encode type ") +
                                             c.name +
                                             " - not a supported primitive or QuarnObject");
  }
}
