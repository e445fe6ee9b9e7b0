// SPDX-License-Identifier: MIT
// Demo section: callables of several shapes stored in a VarMap, run by name with every kind of
// argument, one of them from several threads at once, an exception coming back from a
// callable, and an iteration over the map.

#include "demo_sections.hpp"

#include <QuarnCore/QuarnCore.hpp>
#include <QuarnCore/VarMap.hpp>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// What a dynamic value that arrived in a callable holds.
std::string describe(const quarn::Any& value) {
  std::ostringstream text;
  // The pointer form of any_cast yields null on a mismatch instead of throwing, and it matches the
  // exact type only. A held 5.0f therefore fails this test and is caught by the float branch.
  if (auto* i = std::any_cast<std::int64_t>(&value)) {
    text << "int64 " << *i;
  } else if (auto* f = std::any_cast<float>(&value)) {
    text << "float " << *f;
  } else if (auto* d = std::any_cast<double>(&value)) {
    text << "double " << *d;
  } else if (auto* s = std::any_cast<std::string>(&value)) {
    text << "string \"" << *s << '"';
  } else if (auto* o = std::any_cast<std::shared_ptr<quarn::QuarnObject>>(&value)) {
    // An object pointer held in the Any has to be non-null, since typeName() is called through it
    // directly.
    text << "object of core type " << (*o)->typeName();
  } else {
    text << "empty";
  }
  return text.str();
}

// Fills the map under the names that runByName() later looks up, so it has to run first. Assigning
// through map[name] stores the value just as set() does.
void storeCallables(quarn::VarMap& map) {
  std::cout << "\n== Callables in a VarMap ==\n";
  // A callable taking Any accepts every kind of argument and sorts it out in describe(), while the
  // typed ones below run only for their own type.
  map["any"] = [](quarn::Any value) { std::cout << "  any received " << describe(value) << '\n'; };
  map["int64"] = [](std::int64_t n) { std::cout << "  int64 received " << n << '\n'; };
  map["float"] = [](float x) { std::cout << "  float received " << x << '\n'; };
  map["double"] = [](double x) { std::cout << "  double received " << x << '\n'; };
  map["string"] = [](const std::string& text) {
    std::cout << "  string received \"" << text << "\"\n";
  };
  map["object"] = [](std::shared_ptr<quarn::QuarnObject> object) {
    std::cout << "  object received a " << object->typeName() << '\n';
  };
  map["pair"] = [](quarn::Any a, quarn::Any b) {
    std::cout << "  pair received " << describe(a) << " and " << describe(b) << '\n';
  };
  map["triple"] = [](quarn::Any a, quarn::Any b, quarn::Any c) {
    std::cout << "  triple received " << describe(a) << ", " << describe(b) << ", " << describe(c)
              << '\n';
  };
  map["tick"] = [] { std::cout << "  tick ran\n"; };
  map["position"] = quarn::vec3::create(1, 2, 3);  // an object: stored by its own handle
  map["answer"] = std::int64_t{42};                // a number: stored encoded by the core
  // Nine callables plus "position" and "answer" make eleven entries, so the map prints as
  // VarMap(count: 11).
  std::cout << "stored nine callables, a vec3 and a number: " << map << '\n';
}

void runByName(const quarn::VarMap& map) {
  std::cout << "\n== Running them by name ==\n";
  std::cout << "invokeNamedCallback(\"any\", 5):\n";
  map.invokeNamedCallback("any", std::int64_t{5});
  std::cout << "each kind of argument:\n";
  map.invokeNamedCallback("int64", std::int64_t{-1});
  map.invokeNamedCallback("float", 0.5f);
  map.invokeNamedCallback("double", 2.25);
  map.invokeNamedCallback("string", "hello");
  map.invokeNamedCallback("object", quarn::vec3::create(4, 5, 6));
  // The explicit std::string makes the second Any hold a string; built from the bare literal it
  // would hold a const char*.
  map.invokeNamedCallback("pair", quarn::Any(std::int64_t{1}), quarn::Any(std::string("two")));
  // Three kinds are mixed in one call: a double, a float and a value read back from the map, which
  // is a plain QuarnObject of core type quarn::fvec3.
  map.invokeNamedCallback("triple", 3.0, 4.0f, map["position"]);
  map.invokeNamedCallback("tick");
  // The application's own log takes the library's warnings for this section.
  quarn::DiagnosticHandler const previous = quarn::setDiagnosticHandler(
      [](quarn::Severity, std::string_view line) { std::cout << "[app log] " << line << '\n'; });
  std::cout << "a float where an int64 is expected is not converted:\n  ";
  // The callable is skipped and the warning reaches the handler installed above, which prints it
  // behind "[app log]".
  map.invokeNamedCallback("int64", 1.5f);
  // If no handler was set before, previous is empty, and installing an empty handler brings back
  // the default output.
  quarn::setDiagnosticHandler(previous);
  map.invokeNamedCallback("no such callable", std::int64_t{1});
  std::cout << "an unknown name runs nothing; the core says why: " << quarn::lastError() << '\n';
}

void fromSeveralThreads(quarn::VarMap& map) {
  std::cout << "\n== One callable fired from several threads at once ==\n";
  constexpr int threads = 8, rounds = 1000;
  // The callable stays in the map after this function returns, so it shares ownership of the
  // counter; a reference to a local variable would dangle.
  auto counted = std::make_shared<std::atomic<int>>(0);
  // Relaxed order is enough because the increments are atomic and no other data depends on their
  // order.
  map["count"] = [counted] { counted->fetch_add(1, std::memory_order_relaxed); };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&map] {
      // A callable runs on the thread that fires it, so up to eight increments can overlap.
      for (int i = 0; i < rounds; ++i) map.invokeNamedCallback("count");
    });
  }
  // Joining comes before the read so that all increments are visible and the total is 8 * 1000 =
  // 8000. It also has to precede the destruction of workers, as destroying a joinable std::thread
  // terminates the program.
  for (auto& worker : workers) worker.join();
  std::cout << threads << " threads x " << rounds << " invocations: the callable counted "
            << counted->load() << '\n';
}

void exceptionBack(quarn::VarMap& map) {
  std::cout << "\n== An exception thrown by a callable ==\n";
  map["strict"] = [](std::int64_t n) {
    if (n < 0) throw std::invalid_argument("negative input " + std::to_string(n));
  };
  try {
    // The throw happens on this same thread, so it unwinds through the call into the catch below
    // with the text "negative input -3".
    map.invokeNamedCallback("strict", std::int64_t{-3});
  } catch (const std::invalid_argument& e) {
    std::cout << "came back out of invokeNamedCallback: " << e.what() << '\n';
  }
}

void iterate(const std::shared_ptr<quarn::VarMap>& map) {
  std::cout << "\n== Iterating over the map ==\n";
  map->remove("strict");
  for (const auto& [key, value] : *map) {
    // Stored callables are core objects too, so each value takes the object branch of describe();
    // "answer" shows as quarn::value::Int rather than as 42.
    std::cout << "  " << key << ": " << describe(value) << '\n';
  }
  std::cout << "(values read back are plain QuarnObjects; the core says what each one is)\n";
  // Read back as what it is: the number itself, no callable needed.
  map->set("answer", std::int64_t{42});
  // getAs gives an empty optional for a missing key or another type, and value_or would then print
  // 0.
  std::cout << "getAs<std::int64_t>(\"answer\"): " << map->getAs<std::int64_t>("answer").value_or(0)
            << '\n';
}

}  // namespace

// The order matters: the first step stores what the second runs, and exceptionBack() adds the
// "strict" entry that iterate() removes.
void demoCallbacks() {
  const auto map = quarn::VarMap::create();
  storeCallables(*map);
  runByName(*map);
  fromSeveralThreads(*map);
  exceptionBack(*map);
  iterate(map);
}
