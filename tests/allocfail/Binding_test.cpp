// SPDX-License-Identifier: MIT
// Every allocation of the binding's main operations failing in turn, the core's included:
// each failure is absorbed, or throws std::bad_alloc with nothing changed, or gives the
// fatal error "<core function> returned no object" for a creating call that got null (the
// sweep tells that from any other end of the process); nothing leaks, and a map is never
// left half changed.
#include "Sweep.hpp"

#include <QuarnCore/QuarnCore.hpp>
#include <QuarnCore/TimerTask.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using quarn::allocfail::Outcome;
using quarn::allocfail::Probe;

// The keys of a map in order, with the core's handle of each value.
struct MapState {
  // In the map's own order, so comparing two states also catches a changed order.
  std::vector<std::string> keys;
  std::vector<CoreHandle> values;
  // Handles compare by identity, so a value replaced by an equal one under the same key still
  // counts as a change.
  bool operator==(const MapState&) const = default;
};

// Reads the map through its public calls. The handles outlive the wrappers they came from and
// serve only for comparison; nothing here follows them.
MapState stateOf(const quarn::VarMap& map) {
  MapState state;
  state.keys = map.keys();
  for (const std::string& key : state.keys) {
    const auto object = map.getAs<quarn::QuarnObject>(key);
    // A value that does not come back as an object is recorded as null, which keeps `values` as
    // long as `keys`.
    state.values.push_back(object != nullptr ? object->cppHandle() : nullptr);
  }
  return state;
}

std::shared_ptr<quarn::VarMap> mapOf(int n) {
  auto map = quarn::VarMap::create();
  // The braces widen the int to the 64-bit type, so the value goes in as std::int64_t. mapOf(3)
  // holds k0=0, k1=1, k2=2; mapOf(0) is empty.
  for (int i = 0; i < n; ++i) map->set("k" + std::to_string(i), std::int64_t{i});
  return map;
}

// What came of one armed operation. `done` says whether it did all it was asked; the state
// before, read again, whether it changed nothing.
struct Expect {
  // Called only when the operation returned without throwing, so it may dereference what the
  // operation made.
  std::function<bool()> done;
  std::function<bool()> unchanged;
};

// Sorts one armed run by what happened: no failure met, the operation must have succeeded;
// std::bad_alloc, the state must be as before; returned normally, the result must be complete,
// since the failure was then absorbed. Returning with an incomplete result is a fault. Any other
// exception type passes through to the caller.
void runs(Probe& probe, const std::function<void()>& op, const Expect& expect) {
  bool thrown = false;
  try {
    probe.armed(op);
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  if (!probe.failed()) {
    // `thrown` is tested first, so `done` is not asked about a result that was never made. This
    // run met no failure, so it reports no outcome.
    probe.check(!thrown && expect.done(), "the run without a failure went wrong");
    return;
  }
  if (thrown) {
    probe.check(expect.unchanged(), "std::bad_alloc, but something changed");
    probe.outcome(Outcome::Thrown);
  } else if (expect.done()) {
    probe.outcome(Outcome::Absorbed);
  } else {
    probe.fault("neither done nor thrown");
  }
}

// A value-making operation: its result is what it is asked for, or it throws.
template <class Make, class Check>
void makes(Probe& probe, Make make, Check check) {
  // decltype does not run `make`; it only names the result type, which must be
  // default-constructible and assignable. The variable lives outside the armed lambda so that the
  // check can read it afterwards.
  decltype(make()) made{};
  // The second function is constantly true because there is no earlier state to compare: a throw
  // leaves `made` at its default. Objects lost on the way show up in the live count that
  // scenario() takes.
  runs(probe, [&] { made = make(); }, {[&] { return check(made); }, [] { return true; }});
}

// Each scenario's objects are made before the armed call and dropped after it; the core's
// live count then comes back to where it was, but for the callback objects made for
// callables, which live until the process ends.
void scenario(Probe& probe, std::int64_t keptForLife, const std::function<void()>& body) {
  const std::int64_t live = quarn_debug_live_object_count();
  body();
  const std::int64_t left = quarn_debug_live_object_count() - live;
  // A case that keeps one callback object must leave exactly one when nothing failed. With a
  // failure, zero is accepted too, as the allocation may have failed before that object was made.
  // Where `keptForLife` is 0, only zero passes.
  probe.check(left == keptForLife || (keptForLife > 0 && left == 0 && probe.failed()),
              "objects left after the run: " + std::to_string(left));
}

// A map operation: done as asked, or the map as it was.
void changes(Probe& probe, const std::shared_ptr<quarn::VarMap>& map,
             const std::function<void()>& op, const std::function<bool(const MapState&)>& done) {
  // Taken before arming, so these reads are not among the allocations made to fail.
  const MapState before = stateOf(*map);
  // Both functions read the map again when called. They capture by reference, which holds because
  // runs() calls them before it returns.
  runs(probe, op, {[&] { return done(stateOf(*map)); }, [&] { return stateOf(*map) == before; }});
}

// A map after the new key `key`, set last, holds `check`'s value.
std::function<bool(const MapState&)> appended(const std::shared_ptr<quarn::VarMap>& map,
                                              std::size_t size, const std::string& key,
                                              std::function<bool()> check) {
  // Captures by copy, since the returned function outlives this call's parameters. What `check`
  // itself refers to must last until changes() is done.
  return [=](const MapState& s) {
    // For a map of 4 and the key "new": five keys, the last of them "new". `check` comes last, so
    // it looks the value up only once the key is known to be there.
    return s.keys.size() == size + 1 && s.keys.back() == key && map->contains(key) && check();
  };
}

struct Case {
  const char* family;
  const char* name;
  // Callback objects the scenario leaves behind on purpose: 1 where it wraps a callable, otherwise
  // 0.
  std::int64_t keptForLife;
  std::function<void(Probe&)> scenario;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter by name
// instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.family << '.' << c.name; }

// What a scenario makes outside the lambda it hands to makes() or changes() is set up unarmed;
// only the work inside that lambda is made to fail. Family and name together must be unique, as
// they form the test's name.
std::vector<Case> cases() {
  using quarn::Any;
  return {
      {"vectors", "vec3_create_normalized_text", 0,
       [](Probe& p) {
         // The length of (3, 4, 0) is 5, which gives 0.6 and 0.8. The whole chain is armed, down
         // to making the text.
         makes(
             p, [] { return quarn::vec3::create(3, 4, 0)->normalized()->description(); },
             [](const std::string& text) { return text == "vec3(x: 0.6, y: 0.8, z: 0.0)"; });
       }},
      {"vectors", "vec4_from_vec3_and_back", 0,
       [](Probe& p) {
         const auto v = quarn::vec3::create(1, 2, 3);
         makes(
             p, [&] { return quarn::vec4::create(*v, 4)->xyz(); },
             [](const std::shared_ptr<quarn::vec3>& back) { return back->z() == 3; });
       }},
      {"matrix", "multiply_inverse_transform_text", 0,
       [](Probe& p) {
         // Rotation by 0 is the identity, and so is its inverse, so only the translation acts: the
         // origin with w = 1 moves to (1, 2, 3).
         const auto m = quarn::mat4::translation(1, 2, 3);
         const auto v = quarn::vec4::create(0, 0, 0, 1);
         makes(
             p,
             [&] { return (*(*m * *quarn::mat4::rotationZ(0.0f)->inverse()) * *v)->description(); },
             [](const std::string& text) {
               return text == "vec4(x: 1.0, y: 2.0, z: 3.0, w: 1.0)";
             });
       }},
      {"timer", "create_measure", 0,
       [](Probe& p) {
         // The elapsed time varies from run to run, so only its sign is checked.
         makes(
             p, [] { return quarn::Timer::create()->measure([] {}) >= 0.0f; },
             [](bool measured) { return measured; });
       }},
      {"timer", "measure_task", 0,
       [](Probe& p) {
         makes(
             p,
             [] {
               // The co_return makes the lambda a coroutine that waits for nothing, so this goes
               // through the task and syncWait without a delay.
               auto timer = quarn::Timer::create();
               return quarn::syncWait(timer->measure([]() -> quarn::Task<void> { co_return; })) >=
                      0.0f;
             },
             [](bool measured) { return measured; });
       }},
      {"varmap", "create", 0,
       [](Probe& p) {
         makes(
             p, [] { return quarn::VarMap::create()->count(); },
             [](std::int64_t count) { return count == 0; });
       }},
      {"varmap", "set_new_number", 0,
       [](Probe& p) {
         const auto map = mapOf(4);
         changes(
             p, map, [&] { map->set("new", 2.5); },
             appended(map, 4, "new", [&] { return map->getAs<double>("new") == 2.5; }));
       }},
      {"varmap", "set_new_string", 0,
       [](Probe& p) {
         const auto map = mapOf(2);
         // Forty characters exceed the inline buffer of the common std::string implementations, so
         // building the argument allocates as well, inside the armed call.
         changes(
             p, map, [&] { map->set("s", std::string(40, 's')); }, appended(map, 2, "s", [&] {
               return map->getAs<std::string>("s") == std::string(40, 's');
             }));
       }},
      {"varmap", "set_new_object", 0,
       [](Probe& p) {
         const auto map = mapOf(3);
         const auto v = quarn::vec3::create(1, 2, 3);
         // Comparing handles shows that the map holds the very object it was given, not an equal
         // copy.
         changes(
             p, map, [&] { map->set("v", v); }, appended(map, 3, "v", [&] {
               return map->getAs<quarn::vec3>("v")->cppHandle() == v->cppHandle();
             }));
       }},
      {"varmap", "set_existing_key", 0,
       [](Probe& p) {
         const auto map = mapOf(3);
         // The value changes from integer to string while the count stays 3. After a throw, the
         // old value's handle must still be under k1.
         changes(
             p, map, [&] { map->set("k1", std::string("one")); },
             [&](const MapState& s) {
               return s.keys.size() == 3 && map->getAs<std::string>("k1") == "one";
             });
       }},
      {"varmap", "set_from_any", 0,
       [](Probe& p) {
         const auto map = mapOf(1);
         const Any value = std::int64_t{5};
         changes(
             p, map, [&] { map->set("any", value); },
             appended(map, 1, "any", [&] { return map->getAs<std::int64_t>("any") == 5; }));
       }},
      {"varmap", "get_object", 0,
       [](Probe& p) {
         const auto map = mapOf(0);
         map->set("v", quarn::vec3::create(1, 2, 3));
         makes(
             p, [&] { return map->get("v"); }, [](const Any& v) { return v.has_value(); });
       }},
      {"varmap", "remove", 0,
       [](Probe& p) {
         const auto map = mapOf(4);
         changes(
             p, map, [&] { map->remove("k2"); },
             [](const MapState& s) {
               // The keys that remain keep their order around the gap.
               return s.keys == std::vector<std::string>{"k0", "k1", "k3"};
             });
       }},
      {"varmap", "clone", 0,
       [](Probe& p) {
         const auto map = mapOf(6);
         const MapState source = stateOf(*map);
         // Equal states mean equal handles, so the clone must share its values with the source.
         // Reading the clone's state is armed too, and the clone is gone before the comparison.
         makes(
             p, [&] { return stateOf(*map->clone()); },
             [&](const MapState& copy) { return copy == source; });
       }},
      {"varmap", "keys_and_iteration", 0,
       [](Probe& p) {
         const auto map = mapOf(20);
         const auto expected = map->keys();
         makes(
             p,
             [&] {
               // Built inside the armed lambda, so a throw midway discards the partial list. An
               // entry without a value is skipped, which makes the list differ from `expected`.
               std::vector<std::string> seen;
               for (const auto& [key, value] : *map) {
                 if (value.has_value()) seen.push_back(key);
               }
               return seen;
             },
             [&](const std::vector<std::string>& seen) { return seen == expected; });
       }},
      {"varmap", "invoke_with_each_kind", 1,
       [](Probe& p) {
         const auto map = mapOf(1);
         int runs = 0;
         map->set("f", [&runs](Any a, Any b, Any c) {
           // A call with an empty argument adds 100, so the total of 2 asked for below can only
           // come from two good calls; one good and one bad give 101.
           runs += a.has_value() && b.has_value() && c.has_value() ? 1 : 100;
         });
         const auto v = quarn::vec3::create();
         makes(
             p,
             [&] {
               // Between them the two calls pass an integer, a string, an object, a float, a
               // double and a value read from the map.
               map->invokeNamedCallback("f", std::int64_t{1}, std::string(30, 't'), v);
               map->invokeNamedCallback("f", 0.5f, 2.5, map->get("k0"));
               return runs;
             },
             [](int ran) { return ran == 2; });
       }},
      {"callbacks", "store_callable", 1,
       [](Probe& p) {
         const auto map = mapOf(2);
         // The callable is not read back; the new last key is what shows that it was stored.
         changes(
             p, map, [&] { map->set("f", [](std::int64_t) {}); },
             appended(map, 2, "f", [] { return true; }));
       }},
      {"callbacks", "callback_class", 1,
       [](Probe& p) {
         makes(
             p, [] { return quarn::SwiftCallback2::create([](Any, Any) {}); },
             [](const std::shared_ptr<quarn::SwiftCallback2>& made) { return made != nullptr; });
       }},
      {"values", "read_back_each_kind", 0,
       [](Probe& p) {
         const auto map = quarn::VarMap::create();
         map->set("i", std::int64_t{-3});
         map->set("f", 0.25f);
         // Far beyond the range of float, so a value narrowed on its way through the core would
         // not compare equal.
         map->set("d", 1e300);
         map->set("s", std::string(50, 'q'));
         makes(
             p,
             [&] {
               return map->getAs<std::int64_t>("i") == -3 && map->getAs<float>("f") == 0.25f &&
                      map->getAs<double>("d") == 1e300 &&
                      map->getAs<std::string>("s") == std::string(50, 'q') &&
                      std::any_cast<std::string>(map->getAs<Any>("s")) == std::string(50, 'q');
             },
             [](bool same) { return same; });
       }},
      {"lifecycle", "initialize_poll_exit", 0,
       [](Probe& p) {
         makes(
             p,
             [] {
               quarn::initialize();
               quarn::poll();
               quarn::exit();
               // makes() needs a result to hold, and these three calls give none to check.
               return true;
             },
             [](bool ran) { return ran; });
       }},
  };
}

class BindingAllocFail : public testing::TestWithParam<Case> {};

TEST_P(BindingAllocFail, EveryFailureIsThrownFatalOrAbsorbed) {
  const Case& c = GetParam();
  // The live count is taken inside the swept function, so each run is measured against its own
  // start.
  const auto tally = quarn::allocfail::sweep(
      [&](Probe& probe) { scenario(probe, c.keptForLife, [&] { c.scenario(probe); }); });
  quarn::allocfail::record(std::string("binding ") + c.family + "." + c.name, tally);
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  // Without this, a sweep that met no allocation would pass having tested nothing.
  EXPECT_GT(tally.points, 0) << "no allocation was made";
}

// Joined with an underscore because GoogleTest does not allow a dot in a parameterised test's
// name.
INSTANTIATE_TEST_SUITE_P(Families, BindingAllocFail, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.family) + "_" + info.param.name;
                         });

// The demo's whole path, each allocation of the libraries failing in turn; the demo catches
// std::bad_alloc in main and says so.
TEST(DemoAllocFail, EveryFailureIsThrownFatalOrAbsorbed) {
  // The demo runs as a program of its own, so there is no Probe here and no state to compare.
  const auto tally = quarn::allocfail::sweepProgram(QUARN_DEMO_PATH);
  quarn::allocfail::record("demo", tally);
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_GT(tally.points, 0) << "no allocation was made";
}

}  // namespace
