// SPDX-License-Identifier: MIT
// A consumer built with every warning an application may turn on, and -Werror. Including a
// header instantiates nothing, so this uses every public template with the kinds of values
// an application passes; run.sh compiles it with the QuarnCore headers as ordinary (not
// system) includes, so a warning inside them fails the build. It also runs: the checks are
// few, the compilation is the point.

#include "Expect.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

// What the stored callables saw.
struct Received {
  int calls = 0;
  std::int64_t integer = 0;
  float single = 0;
  double real = 0;
  std::string text;
  int objects = 0;
  int anys = 0;
};
// Written by the callables of storeEveryCallable() and read at the end of main(). It is not reset
// in between, so another invocation anywhere changes the totals expected there.
Received received;

// An ordinary function, stored once by name and once by pointer to cover both ways of passing it.
void takeFloat(float value) {
  ++received.calls;
  received.single = value;
}

// Stores each kind of value under each kind of key, then removes, reads back and converts. The
// checks depend on the order of the statements: later ones overwrite keys that earlier ones set.
void storeEveryKind(quarn::VarMap& map) {
  const std::string stringKey = "string";
  const std::string_view viewKey = "view";
  const std::string text = "text";
  const std::string_view view = "view text";
  const char* chars = "chars";
  std::shared_ptr<quarn::vec3> v3 = quarn::vec3::create(1, 2, 3);
  std::shared_ptr<const quarn::vec4> v4 = quarn::vec4::create(1, 2, 3, 4);
  const quarn::Any anyValue = std::int64_t{5};

  map.set("int", std::int64_t{1});
  map.set(stringKey, 2.5f);
  map.set(viewKey, 3.5);
  map.set("chars", chars);
  map.set("literal", "literal");
  map.set(std::string("text"), text);
  map.set(std::string_view("view2"), view);
  map.set("vec3", v3);
  map.set("vec4", v4);
  // The last use of `v3`, which is empty afterwards.
  map.set("vec3 moved", std::move(v3));
  map.set("any", anyValue);
  map.set("any moved", quarn::Any(std::int64_t{6}));
  map.set("any empty", quarn::Any());
  map["proxy"] = std::int64_t{7};
  // A proxy on both sides, which needs an assignment of its own besides the one from plain values.
  map[stringKey] = map["proxy"];
  // "view" held the double 3.5 and now holds a float; the typed reads below rely on that.
  map[viewKey] = 1.0f;
  map["proxy any"] = quarn::Any(2.0);
  map.set("copied", map["int"]);
  // Reads and writes the same key in one statement. The object must survive it, which
  // getAs<quarn::vec4> checks below.
  map["vec4"] = map["vec4"];
  const quarn::Any read = map["int"];
  // Reading through a const map needs operator[] to work without a proxy that can be assigned to.
  const quarn::VarMap& constMap = map;
  const quarn::Any constRead = constMap["chars"];
  expect(read.has_value() && constRead.has_value(), "values read back through map[key]");

  // Keys that are given a value first show that the removal works; "gone3" and "null object" had
  // none, so they show that an empty value creates no entry.
  map.set("gone", std::int64_t{8});
  map.set("gone", nullptr);
  map.set("gone2", std::int64_t{9});
  map.set("gone2", std::nullopt);
  map["gone3"] = nullptr;
  map.set("gone4", std::int64_t{10});
  map["gone4"] = quarn::Any(std::nullopt);
  map.set("null object", std::shared_ptr<quarn::vec3>());
  expect(map.contains("chars") && map.contains(stringKey) && map.contains(viewKey),
         "every key spelling stores");
  expect(!map.contains("gone") && !map.contains("gone2") && !map.contains("gone3") &&
             !map.contains("null object") && !map.contains("any empty") && !map.contains("gone4"),
         "nullptr, std::nullopt, a null object and an empty Any remove the key");
  // int, string, view, chars, literal, text, view2, vec3, vec4, vec3 moved, any, any moved, proxy,
  // proxy any and copied. Overwriting adds none, and the removed keys do not count. A key added
  // above this line changes the number.
  expect(map.count() == 15, "fifteen keys stored");

  // typed read-back, and every spelling of the 64-bit integer:
  map.set("long long", 11LL);
  // std::int64_t is either long or long long, depending on the platform, and the other remains a
  // distinct type. Both spellings are used so that neither platform leaves one uncovered.
  map.set("long", 12L);
  // "view" holds a float, and a typed read does not convert: asking for an integer gives
  // std::nullopt.
  expect(map.getAs<std::int64_t>("long long") == 11 &&
             map.getAs<std::int64_t>(viewKey) == std::nullopt,
         "getAs<std::int64_t>");
  expect(map.getAs<float>(viewKey) == 1.0f && !map.getAs<double>("int").has_value(),
         "getAs<float> and getAs<double>");
  expect(map.getAs<std::string>("literal") == std::string("literal"), "getAs<std::string>");
  expect(map.getAs<quarn::Any>("long").has_value(), "getAs<Any>");
  // For wrapper classes a mismatch is a null pointer, where the value types give an empty
  // optional.
  expect(map.getAs<quarn::vec4>("vec4") != nullptr && map.getAs<quarn::vec3>("vec4") == nullptr &&
             map.getAs<quarn::mat4>("vec4") == nullptr &&
             map.getAs<quarn::Timer>("vec4") == nullptr &&
             map.getAs<quarn::VarMap>("vec4") == nullptr,
         "getAs of each wrapper class");
  // Even an integer can be read as a plain object, which as<T>() then decodes: the integer and Any
  // succeed, the other types come back empty or null.
  const std::shared_ptr<quarn::QuarnObject> plain = map.getAs<quarn::QuarnObject>("long");
  expect(plain->as<std::int64_t>() == 12 && !plain->as<float>().has_value() &&
             !plain->as<double>().has_value() && !plain->as<std::string>().has_value() &&
             plain->as<quarn::Any>().has_value() && plain->as<quarn::vec3>() == nullptr &&
             plain->as<quarn::vec4>() == nullptr && plain->as<quarn::mat4>() == nullptr &&
             plain->as<quarn::Timer>() == nullptr && plain->as<quarn::VarMap>() == nullptr,
         "as<T> for each T");
  expect(map.getAs<long long>("long long") == 11LL && plain->as<long>() == 12L,
         "getAs and as of every spelling of the 64-bit integer");
  // No callable is stored under "nothing", so these calls run nothing; they are here to compile
  // with mixed argument kinds, proxies among them.
  map.invokeNamedCallback("nothing", 1LL, 2L, quarn::Any(3LL));
  map.invokeNamedCallback("nothing", map["long"], std::int64_t{1}, map["long long"]);
  // Stored after the count of fifteen was checked, and not invoked.
  map.set("long long callable", [](long long) {});
  // A std::function cannot hold this lambda, because its capture cannot be copied, so set() has to
  // accept callables that can only be moved.
  map.set("move-only callable", [owned = std::make_unique<int>(1)] { (void)*owned; });
  map.set("const long& callable", [](const long&) {});
}

void storeEveryCallable(quarn::VarMap& map) {
  map.set("none", [] { ++received.calls; });
  // Adds its own run number to the total: 1 on the first run, but 2 on a second. The expected 21
  // therefore relies on a single invocation.
  map.set("none mutable", [count = 0]() mutable { received.calls += ++count; });
  map.set("none noexcept", []() noexcept { ++received.calls; });
  map.set("int64", [](std::int64_t value) {
    ++received.calls;
    received.integer = value;
  });
  map.set("float", takeFloat);
  map.set("float pointer", &takeFloat);
  map.set("double", std::function<void(double)>([](double value) {
            ++received.calls;
            received.real = value;
          }));
  map.set("string", [](const std::string& value) {
    ++received.calls;
    received.text = value;
  });
  map.set("object", [](std::shared_ptr<quarn::QuarnObject> object) {
    ++received.calls;
    received.objects += object ? 1 : 0;
  });
  map["any"] = [](quarn::Any value) {
    ++received.calls;
    received.anys += value.has_value() ? 1 : 0;
  };
  // Adds 2 only when the first argument arrives as exactly std::int64_t and the second is not
  // empty, so a wrong type shows in the sum.
  map.set("any2", [](const quarn::Any& first, quarn::Any second) {
    ++received.calls;
    received.anys += first.type() == typeid(std::int64_t) && second.has_value() ? 2 : 0;
  });
  map.set("any3", std::function<void(quarn::Any, quarn::Any, quarn::Any)>(
                      [](quarn::Any first, quarn::Any second, quarn::Any third) {
                        ++received.calls;
                        received.anys +=
                            first.has_value() && second.has_value() && third.has_value() ? 3 : 0;
                      }));
}

// Expects the map that storeEveryCallable() filled, and matches argument types to the stored
// signatures. Adding or removing a call means updating the totals in main().
void invokeEveryKind(quarn::VarMap& map) {
  const std::string text = "std::string";
  const std::string_view view = "string_view";
  const char* chars = "chars";
  std::shared_ptr<quarn::vec3> v3 = quarn::vec3::create(1, 2, 3);
  std::shared_ptr<const quarn::vec4> v4 = quarn::vec4::create(1, 2, 3, 4);
  const quarn::Any anyValue = std::int64_t{11};
  // A plain value beside the callables, so that a proxy can be passed as an argument below.
  map.set("stored", std::int64_t{12});

  map.invokeNamedCallback("none");
  map.invokeNamedCallback(std::string("none mutable"));
  map.invokeNamedCallback(std::string_view("none noexcept"));
  map.invokeNamedCallback("int64", std::int64_t{42});
  map.invokeNamedCallback("float", 1.5f);
  map.invokeNamedCallback("float pointer", 1.5f);
  map.invokeNamedCallback("double", 2.5);
  map.invokeNamedCallback("string", chars);
  map.invokeNamedCallback("string", text);
  map.invokeNamedCallback("string", std::string("temporary"));
  map.invokeNamedCallback("string", "literal");
  // Has to stay the last "string" call: main() expects the text it leaves behind.
  map.invokeNamedCallback("string", view);
  map.invokeNamedCallback("object", v3);
  map.invokeNamedCallback("object", v4);
  map.invokeNamedCallback("object", std::move(v3));
  map.invokeNamedCallback("any", anyValue);
  map.invokeNamedCallback("any", quarn::Any(1.0f));
  map.invokeNamedCallback("any", map["stored"]);
  map.invokeNamedCallback("any2", std::int64_t{1}, map["stored"]);
  map.invokeNamedCallback("any3", anyValue, 2.0, text);
  map.invokeNamedCallback("any3", v4, view, chars);
  // An unknown name is ignored, whatever the arguments, and adds nothing to the totals.
  map.invokeNamedCallback("missing", 1.0f, std::int64_t{2}, "three");
}

void iterate(const quarn::VarMap& map) {
  std::int64_t visited = 0;
  for (const auto& [key, value] : map) {
    // Counts entries with a non-empty key, so the map passed in must not hold an empty one.
    visited += key.empty() ? 0 : 1;
  }
  quarn::VarMapIterator walk = map.makeIterator();
  std::int64_t walked = 0;
  // next() gives an empty optional at the end, which stops the loop.
  while (std::optional<quarn::VarMapEntry> entry = walk.next()) {
    walked += entry->value.has_value() ? 1 : 0;
  }
  expect(visited == map.count() && walked == map.count(), "both walks visit every entry");
}

// GCC (12 at least) warns -Wzero-as-null-pointer-constant in the code it generates for every
// coroutine, even an empty one; that is not about this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
#endif
quarn::Task<void> nap() { co_await quarn::sleepFor(std::chrono::milliseconds(1)); }

quarn::Task<int> answer() {
  co_await quarn::resumeOnExecutor();
  co_await nap();
  // The task goes to `other` and back, covering move construction and assignment to a moved-from
  // task. One nap is awaited here, from a named task rather than a temporary.
  quarn::Task<void> moved = nap();
  quarn::Task<void> other = std::move(moved);
  moved = std::move(other);
  co_await moved;
  co_return 42;
}

void tasksAndTimers() {
  expect(quarn::syncWait(answer()) == 42, "a Task<int> completes through the executor");
  quarn::syncWait(nap());

  auto timer = quarn::Timer::create();
  int runs = 0;
  // The && puts the reading of `runs` after the measurement, so 1 means the callable ran exactly
  // once before measure() returned.
  expect(timer->measure([&runs] { ++runs; }) >= 0.0f && runs == 1, "measure runs a callable");
  // For a callable that returns a task, measure() gives something to await instead of a number.
  // The result is in seconds: the 2 ms sleep must come out as at least 0.002.
  const float slept = quarn::syncWait(timer->measure(
      []() -> quarn::Task<void> { co_await quarn::sleepFor(std::chrono::milliseconds(2)); }));
  expect(slept >= 0.002f, "the awaitable measure includes the time suspended");
  expect(quarn::syncWait(
             quarn::Timer::create()->measure([]() -> quarn::Task<void> { co_return; })) >= 0.0f,
         "a temporary timer lives until its measurement is delivered");
  std::ostringstream out;
  out << *timer;
  expect(!out.str().empty(), "a timer describes itself");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void math() {
  // The scale applies first: x = 1 becomes 2, and the translation makes it 3. The reverse order
  // would give (1 + 1) * 2 = 4, so the check below also settles the order.
  auto m = quarn::mat4::translation(1, 2, 3) * quarn::mat4::scale(2, 2, 2);
  // The last component is 1 so that the translation takes effect.
  auto v = quarn::vec4::create(*quarn::vec3::create(1, 0, 0), 1);
  auto moved = m * v;
  // The same product on the objects themselves rather than on the pointers to them.
  auto same = *m * *v;
  auto product = *m * *quarn::mat4::identity();
  // Comes after the products on purpose: `product` must still have 1 as its x translation, which
  // shows that it does not share the matrix changed here.
  m->setTranslation({4, 5, 6});
  expect(m->translation() == quarn::mat4::Translation{4, 5, 6}, "setTranslation");
  expect(moved->x() == 3.0f && same->x() == 3.0f && product->translation().x == 1.0f,
         "the matrix operators");
  std::ostringstream out;
  out << *m << *v << *v->xyz();
  expect(!out.str().empty(), "math objects describe themselves");
}

}  // namespace

int main() {
  quarn::initialize();
  auto map = quarn::VarMap::create();
  storeEveryKind(*map);
  // The text is not checked; printing a map with every kind of value in it is what has to compile.
  std::ostringstream out;
  out << *map;
  iterate(*map);

  // A second map keeps the callables apart from the values, whose number is checked.
  auto callables = quarn::VarMap::create();
  storeEveryCallable(*callables);
  invokeEveryKind(*callables);
  // Three without an argument, one int64, two float, one double, five string, three object, three
  // any, one any2 and two any3 make 21.
  expect(received.calls == 21, "every stored callable ran once per matching invocation");
  // The `anys` sum is 3 from the single-argument calls, 2 from any2 and 3 from each of the two
  // any3 calls: 11.
  expect(received.integer == 42 && received.single == 1.5f && received.real == 2.5 &&
             received.text == "string_view" && received.objects == 3 && received.anys == 11,
         "the callables received their arguments");

  tasksAndTimers();
  math();
  quarn::exit();
  std::cout << (failedChecks == 0 ? "strict consumer: ok" : "strict consumer: FAILED") << '\n';
  return failedChecks == 0 ? 0 : 1;
}
