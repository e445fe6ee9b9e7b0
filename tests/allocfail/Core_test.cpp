// SPDX-License-Identifier: MIT
// Every allocation of the core's main operations failing in turn, through its C interface:
// each failure gives the function's neutral result with the last error "<function>: out of
// memory" and changes nothing, or is absorbed; no exception leaves a C function (one would
// leave the scenario, which the sweep reports), nothing leaks, nothing is half changed.
#include "Sweep.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarn::allocfail::LastError;
using quarn::allocfail::Outcome;
using quarn::allocfail::Probe;

// A call that is to make an object: null with its last error set, or the object, which
// `made` checks.
void creates(
    Probe& probe, const char* function, const std::function<CoreHandle()>& make,
    const std::function<void(CoreHandle)>& made_as_asked = [](CoreHandle) {}) {
  const std::int64_t live = quarn_debug_live_object_count();
  const LastError error;
  CoreHandle made = nullptr;
  probe.armed([&] { made = make(); });
  if (made != nullptr) {
    made_as_asked(made);
    probe.outcome(Outcome::Absorbed);
    quarn_handle_release(made);
  } else {
    probe.check(error.outOfMemory(function),
                std::string(function) + " gave null without its last error");
    probe.outcome(Outcome::Reported);
  }
  probe.check(quarn_debug_live_object_count() == live, "the live count moved");
}

// A map as a reader sees it: its keys in order, the value under each, its size.
struct MapState {
  std::vector<std::string> keys;
  std::vector<CoreHandle> values;
  std::int32_t size = 0;
  bool operator==(const MapState&) const = default;
};

MapState stateOf(CoreHandle map) {
  MapState state;
  std::int32_t count = 0;
  char** keys = quarn_varmap_keys(map, &count);
  for (std::int32_t i = 0; i < count; ++i) {
    state.keys.emplace_back(keys[i]);
    CoreHandle value = quarn_varmap_get(map, keys[i]);
    state.values.push_back(value);
    quarn_handle_release(value);  // the map still holds it
  }
  quarn_varmap_free_keys(keys, count);
  state.size = quarn_varmap_size(map);
  return state;
}

// A map with `n` integer values under "k0", "k1", ...
CoreHandle mapOf(int n) {
  CoreHandle map = quarn_varmap_create();
  for (int i = 0; i < n; ++i) {
    CoreHandle value = quarn_encode_int(i);
    quarn_varmap_set(map, ("k" + std::to_string(i)).c_str(), value);
    quarn_handle_release(value);
  }
  return map;
}

// A call that changes `map`: either the whole change (`change` applied to the state before)
// or none, with its last error set.
void changes(Probe& probe, const char* function, CoreHandle map, const std::function<void()>& op,
             const std::function<void(MapState&)>& change) {
  const MapState before = stateOf(map);
  MapState done = before;
  change(done);
  const LastError error;
  probe.armed(op);
  const MapState after = stateOf(map);
  if (after == done) {
    probe.outcome(Outcome::Absorbed);
  } else if (after == before) {
    probe.check(error.outOfMemory(function),
                std::string(function) + " changed nothing without its last error");
    probe.outcome(Outcome::Reported);
  } else {
    probe.fault(std::string(function) + " left the map half changed");
  }
}

// A whole scenario: its objects are made before and given back after the armed call.
void withMap(Probe& probe, int entries, const std::function<void(CoreHandle)>& body) {
  const std::int64_t live = quarn_debug_live_object_count();
  CoreHandle map = mapOf(entries);
  body(map);
  quarn_handle_release(map);
  probe.check(quarn_debug_live_object_count() == live, "objects left after the run");
}

// The armed keys() gives `expected`, or null with its last error.
void listsKeys(Probe& probe, CoreHandle map, const std::vector<std::string>& expected) {
  std::int32_t count = -1;
  const LastError error;
  char** keys = nullptr;
  probe.armed([&] { keys = quarn_varmap_keys(map, &count); });
  if (keys != nullptr) {
    std::vector<std::string> got(keys, keys + count);
    probe.check(got == expected, "keys() gave other keys");
    probe.outcome(Outcome::Absorbed);
  } else {
    probe.check(count == 0 && error.outOfMemory("quarn_varmap_keys"),
                "keys() gave null without its last error");
    probe.outcome(Outcome::Reported);
  }
  quarn_varmap_free_keys(keys, count);
}

std::int64_t fired = 0;
void countFiring(std::uint64_t, CoreHandle) { ++fired; }

struct Case {
  const char* family;
  std::string name;
  std::function<void(Probe&)> scenario;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.family << '.' << c.name; }

const std::string kLongText(300, 'x');  // past the last error's inline text, and four lines

std::vector<Case> cases() {
  std::vector<Case> all = {
      {"vectors", "fvec3_create",
       [](Probe& p) {
         creates(p, "quarn_fvec3_create", [] { return quarn_fvec3_create(1, 2, 3); });
       }},
      {"vectors", "fvec3_normalized",
       [](Probe& p) {
         CoreHandle v = quarn_fvec3_create(3, 4, 0);
         creates(p, "quarn_fvec3_normalized", [v] { return quarn_fvec3_normalized(v); });
         quarn_handle_release(v);
       }},
      {"vectors", "fvec4_create",
       [](Probe& p) {
         creates(p, "quarn_fvec4_create", [] { return quarn_fvec4_create(1, 2, 3, 4); });
       }},
      {"vectors", "fvec4_normalized",
       [](Probe& p) {
         CoreHandle v = quarn_fvec4_create(1, 2, 3, 4);
         creates(p, "quarn_fvec4_normalized", [v] { return quarn_fvec4_normalized(v); });
         quarn_handle_release(v);
       }},
      {"matrix", "fmtx4_create_identity",
       [](Probe& p) { creates(p, "quarn_fmtx4_create_identity", quarn_fmtx4_create_identity); }},
      {"matrix", "fmtx4_create_translation",
       [](Probe& p) {
         creates(p, "quarn_fmtx4_create_translation",
                 [] { return quarn_fmtx4_create_translation(1, 2, 3); });
       }},
      {"matrix", "fmtx4_multiply_inverse_transpose_transform",
       [](Probe& p) {
         CoreHandle a = quarn_fmtx4_create_rotation_z(0.5f);
         CoreHandle v = quarn_fvec4_create(1, 2, 3, 1);
         // One armed call each: the sweep's points cover the four in turn.
         const std::pair<const char*, std::function<CoreHandle()>> calls[] = {
             {"quarn_fmtx4_multiply", [a] { return quarn_fmtx4_multiply(a, a); }},
             {"quarn_fmtx4_inverse", [a] { return quarn_fmtx4_inverse(a); }},
             {"quarn_fmtx4_transpose", [a] { return quarn_fmtx4_transpose(a); }},
             {"quarn_fmtx4_transform_vec4", [a, v] { return quarn_fmtx4_transform_vec4(a, v); }},
         };
         for (const auto& [function, call] : calls) creates(p, function, call);
         quarn_handle_release(a);
         quarn_handle_release(v);
       }},
      {"timer", "timer_create",
       [](Probe& p) { creates(p, "quarn_timer_create", quarn_timer_create); }},
      {"values", "encode_int",
       [](Probe& p) { creates(p, "quarn_encode_int", [] { return quarn_encode_int(7); }); }},
      {"values", "encode_float",
       [](Probe& p) { creates(p, "quarn_encode_float", [] { return quarn_encode_float(0.5f); }); }},
      {"values", "encode_double",
       [](Probe& p) {
         creates(p, "quarn_encode_double", [] { return quarn_encode_double(2.5); });
       }},
      {"values", "encode_string",
       [](Probe& p) {
         creates(p, "quarn_encode_string", [] { return quarn_encode_string("short"); });
       }},
      {"values", "encode_long_string",
       [](Probe& p) {
         creates(p, "quarn_encode_string", [] { return quarn_encode_string(kLongText.c_str()); });
       }},
      {"callbacks", "swiftcallback_create",
       [](Probe& p) { creates(p, "quarn_swiftcallback_create", quarn_swiftcallback_create); }},
      {"varmap", "create",
       [](Probe& p) { creates(p, "quarn_varmap_create", quarn_varmap_create); }},
      {"varmap", "clone",
       [](Probe& p) {
         withMap(p, 6, [&](CoreHandle map) {
           const MapState source = stateOf(map);
           creates(
               p, "quarn_varmap_clone", [&] { return quarn_varmap_clone(map); },
               [&](CoreHandle copy) { p.check(stateOf(copy) == source, "the clone differs"); });
           p.check(stateOf(map) == source, "the clone changed its source");
         });
       }},
      {"varmap", "keys",
       [](Probe& p) {
         withMap(p, 40, [&](CoreHandle map) { listsKeys(p, map, stateOf(map).keys); });
       }},
      // The first keys() after a change walks the map and keeps a block of its keys for the
      // next: out of memory for that block, the keys are still given.
      {"varmap", "keys_after_a_change",
       [](Probe& p) {
         withMap(p, 40, [&](CoreHandle map) {
           std::vector<std::string> expected = stateOf(map).keys;
           CoreHandle value = quarn_encode_int(1);
           quarn_varmap_set(map, "late", value);
           quarn_handle_release(value);
           expected.emplace_back("late");
           listsKeys(p, map, expected);
           p.check(stateOf(map).keys == expected, "keys() after the failure gave other keys");
         });
       }},
  };
  // Setting a new key into maps of each size up to past two growths of the table (at 6 and
  // 12 entries), into one whose table is moving to the next (from 6,145 entries on, for a few
  // dozen calls), and replacing, removing and clearing.
  for (int entries : {0, 3, 4, 6, 12, 15, 16, 6200}) {
    all.push_back({"varmap", "set_new_key_into_" + std::to_string(entries), [entries](Probe& p) {
                     withMap(p, entries, [&](CoreHandle map) {
                       CoreHandle value = quarn_encode_double(1.5);
                       changes(
                           p, "quarn_varmap_set", map, [&] { quarn_varmap_set(map, "new", value); },
                           [&](MapState& s) {
                             s.keys.emplace_back("new");
                             s.values.push_back(value);
                             ++s.size;
                           });
                       quarn_handle_release(value);
                     });
                   }});
  }
  // Maps of three entries, so that the child's first retired item (its retire list) comes in
  // the armed call.
  all.push_back({"varmap", "set_existing_key", [](Probe& p) {
                   withMap(p, 3, [&](CoreHandle map) {
                     CoreHandle value = quarn_encode_int(99);
                     changes(
                         p, "quarn_varmap_set", map, [&] { quarn_varmap_set(map, "k2", value); },
                         [&](MapState& s) { s.values[2] = value; });
                     quarn_handle_release(value);
                   });
                 }});
  all.push_back({"varmap", "remove", [](Probe& p) {
                   withMap(p, 3, [&](CoreHandle map) {
                     changes(
                         p, "quarn_varmap_remove", map, [&] { quarn_varmap_remove(map, "k1"); },
                         [](MapState& s) {
                           s.keys.erase(s.keys.begin() + 1);
                           s.values.erase(s.values.begin() + 1);
                           --s.size;
                         });
                   });
                 }});
  // A remove that leaves a table of 2,048 slots under an eighth full starts its move to a
  // smaller one: without memory for it the key goes all the same.
  all.push_back({"varmap", "remove_starting_a_shrink", [](Probe& p) {
                   withMap(p, 1500, [&](CoreHandle map) {
                     for (int i = 0; i < 1244; ++i) {
                       quarn_varmap_remove(map, ("k" + std::to_string(i)).c_str());
                     }
                     changes(
                         p, "quarn_varmap_remove", map, [&] { quarn_varmap_remove(map, "k1499"); },
                         [](MapState& s) {
                           s.keys.pop_back();
                           s.values.pop_back();
                           --s.size;
                         });
                   });
                 }});
  all.push_back({"varmap", "clear", [](Probe& p) {
                   withMap(p, 3, [&](CoreHandle map) {
                     changes(
                         p, "quarn_varmap_clear", map, [&] { quarn_varmap_clear(map); },
                         [](MapState& s) { s = MapState{}; });
                   });
                 }});
  // A long last error needs the heap: out of memory there still leaves a text.
  all.push_back({"varmap", "long_last_error", [](Probe& p) {
                   withMap(p, 1, [&](CoreHandle map) {
                     p.armed([&] { quarn_varmap_invoke_callback(map, kLongText.c_str()); });
                     const char* text = quarn_get_last_error();
                     p.check(text != nullptr && text[0] != '\0', "no last error");
                     p.outcome(Outcome::Absorbed);
                   });
                 }});
  all.push_back({"lifecycle", "init_poll_exit", [](Probe& p) {
                   static char program[] = "allocfail";
                   static char argument[] = "an argument";
                   static char* argv[] = {program, argument, nullptr};
                   p.armed([] {
                     quarn_swift_init(2, argv);
                     quarn_swift_poll();
                     quarn_swift_exit();
                   });
                   p.outcome(Outcome::Absorbed);
                 }});
  return all;
}

class CoreAllocFail : public testing::TestWithParam<Case> {};

TEST_P(CoreAllocFail, EveryFailureIsReportedOrAbsorbed) {
  const auto tally = quarn::allocfail::sweep(GetParam().scenario);
  quarn::allocfail::record(std::string("core ") + GetParam().family + "." + GetParam().name, tally);
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_GT(tally.points, 0) << "no allocation was made";
}

INSTANTIATE_TEST_SUITE_P(Families, CoreAllocFail, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.family) + "_" + info.param.name;
                         });

// The core's first use in a fresh process: what the fork handlers of a sweep's parent make
// before its first child (the lifecycle's state, say) fails there too.
TEST(CoreAllocFail, FirstUseInAFreshProcessIsReportedOrAbsorbed) {
  const auto tally = quarn::allocfail::sweepProgram(QUARN_CORE_FIRST_USE_PATH);
  quarn::allocfail::record("core first use", tally);
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_GT(tally.points, 0) << "no allocation was made";
}

// Lookups, typed reads in place and invocation allocate nothing (so they have no failure
// point): counted, with none set to fail.
TEST(CoreAllocFail, LookupsAndInvocationAllocateNothing) {
  const auto tally = quarn::allocfail::sweep([](Probe& p) {
    quarn_register_swift_callback_invoker(countFiring);
    withMap(p, 3, [&](CoreHandle map) {
      CoreHandle callback = quarn_swiftcallback_create();
      quarn_varmap_set(map, "run", callback);
      CoreHandle arg = quarn_encode_int(1);
      fired = 0;
      quarn_allocfail_arm(0);
      quarn_handle_release(quarn_varmap_get(map, "k1"));
      std::int32_t two = 0;
      const bool found = quarn_varmap_contains(map, "k2") != 0 && quarn_varmap_size(map) == 4 &&
                         quarn_varmap_try_get_int(map, "k2", 2, &two) == QUARN_STATUS_OK &&
                         two == 2;
      quarn_varmap_invoke_callback_1arg(map, "run", arg);
      quarn_allocfail_disarm();
      p.check(found && fired == 1, "the lookups or the invocation went wrong");
      p.check(quarn_allocfail_counted() == 0,
              std::to_string(quarn_allocfail_counted()) + " allocations");
      quarn_handle_release(arg);
      quarn_handle_release(callback);
    });
  });
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(tally.points, 0);
}

// The first keys() of a map walks it and leaves a copy of its keys in the map: one allocation
// besides the block it gives out. A keys() of a map whose order has not changed since copies
// the keys that one kept: one allocation, the block it gives out, however many keys.
TEST(CoreAllocFail, KeysAllocateTheBlockTheyGiveAndAtFirstTheCopyTheyKeep) {
  const auto tally = quarn::allocfail::sweep([](Probe& p) {
    withMap(p, 40, [&](CoreHandle map) {
      std::vector<std::string> expected;
      for (int i = 0; i < 40; ++i) expected.push_back("k" + std::to_string(i));
      for (const int allocations : {2, 1}) {
        quarn_allocfail_arm(0);
        std::int32_t count = 0;
        char** keys = quarn_varmap_keys(map, &count);
        quarn_allocfail_disarm();
        p.check(std::vector<std::string>(keys, keys + count) == expected, "other keys");
        p.check(quarn_allocfail_counted() == allocations,
                std::to_string(quarn_allocfail_counted()) + " allocations, not " +
                    std::to_string(allocations));
        quarn_varmap_free_keys(keys, count);
      }
    });
  });
  for (const std::string& fault : tally.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(tally.points, 0);
}

}  // namespace
