// SPDX-License-Identifier: MIT
// Callback objects, entry points and named invocation through a map.
#include "Cases.hpp"
#include "Kit.hpp"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fires callback objects by name through a map and checks which entry point the core calls, with
// which id, arguments and use counts. A fixture builds a fresh map and registers recording entry
// points; an invocation then comes back through one of them into a shared list, which the test
// compares with what it asked for. A hook can run inside the call to retain an argument or use the
// map again. The list has no lock, so the tests that register or fire from several threads install
// entry points of their own that leave it alone.
struct Call {
  int entry;  // 1, 2 or 3: which entry point ran
  uint64_t id;
  std::vector<CoreHandle> args;
  // Null arguments are skipped, so positions here need not match those in `args`: (null, y) gives
  // two arguments and one count.
  std::vector<int32_t> use_counts;  // of the non-null arguments, during the call
  std::thread::id thread;
};

std::vector<Call> calls;          // written by the entry points below, on the test's thread
// A plain function pointer, so a hook cannot capture; what it shares with its test goes through
// globals.
void (*during_call)() = nullptr;  // what the callable does with the core while it runs

// Stores the handles without retaining them, so recording does not disturb the counts it reads.
// Once the invocation has returned, a recorded handle is good for comparing, but using the object
// needs a reference held elsewhere.
void record(int entry, uint64_t id, std::vector<CoreHandle> args) {
  Call call{entry, id, std::move(args), {}, std::this_thread::get_id()};
  for (CoreHandle arg : call.args)
    if (arg != nullptr) call.use_counts.push_back(quarn_handle_use_count(arg));
  calls.push_back(std::move(call));
  // Runs last, when this call is already in the list: a hook finds itself at `calls.back()` and
  // counts itself in `calls.size()`. A nested invocation may grow the list and move its elements,
  // so nothing here may refer to an element after this point.
  if (during_call != nullptr) during_call();
}

// Serves two invocations: the one without an argument arrives here as well, with null for `a`.
void entry_1arg(uint64_t id, CoreHandle a) { record(1, id, {a}); }
void entry_2arg(uint64_t id, CoreHandle a, CoreHandle b) { record(2, id, {a, b}); }
void entry_3arg(uint64_t id, CoreHandle a, CoreHandle b, CoreHandle c) { record(3, id, {a, b, c}); }

// Registration is process-wide and later tests put in their own entry points, so the fixture
// repeats it for each test instead of relying on an earlier one.
void register_entry_points() {
  quarn_register_swift_callback_invoker(entry_1arg);
  quarn_register_swift_callback_invoker_2arg(entry_2arg);
  quarn_register_swift_callback_invoker_3arg(entry_3arg);
}

// Entry points that record each call, and the map of makeCallbackMap.
class CallbackMap : public kit::Balanced {
protected:
  // The list and the hook are globals that outlive a test, so both are reset before anything can
  // fire.
  void SetUp() override {
    calls.clear();
    during_call = nullptr;
    register_entry_points();
    map = kit::makeCallbackMap(&id);
  }
  // The base class took its baseline when the fixture was constructed, before the map existed. The
  // map therefore has to go before the base compares, or its objects would count as left over.
  void TearDown() override {
    quarn_handle_release(map);
    kit::Balanced::TearDown();
  }

  CoreHandle map = nullptr;
  // The id of the callback stored under "cb", which each firing of it must carry.
  uint64_t id = 0;
};

class C24_Firing : public CallbackMap {};

TEST_F(C24_Firing, EachArityReachesItsEntryPointWithTheIdAndTheArgumentsInOrder) {
  CoreHandle x = quarn_fvec3_create(0, 0, 0);
  CoreHandle y = quarn_timer_create();
  CoreHandle z = quarn_varmap_create();
  quarn_varmap_invoke_callback(map, "cb");
  quarn_varmap_invoke_callback_1arg(map, "cb", x);
  quarn_varmap_invoke_callback_2arg(map, "cb", x, y);
  quarn_varmap_invoke_callback_3arg(map, "cb", z, y, x);
  quarn_varmap_invoke_callback_2arg(map, "cb", nullptr, y);  // a missing argument passes as null
  // Stops the test here on a wrong count, since the loop below indexes `expected` by the positions
  // in `calls`.
  ASSERT_EQ(calls.size(), 5u);
  const std::vector<std::pair<int, std::vector<CoreHandle>>> expected = {
      {1, {nullptr}}, {1, {x}}, {2, {x, y}}, {3, {z, y, x}}, {2, {nullptr, y}}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].entry, expected[i].first);
    EXPECT_EQ(calls[i].id, id);
    EXPECT_EQ(calls[i].args, expected[i].second);
    // The callback runs on the invoking thread, before the invocation returns.
    EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
  }
  for (CoreHandle h : {x, y, z}) quarn_handle_release(h);
}

// How the caller came to hold an argument; `map` is the fixture's map.
struct ArgumentCase {
  const char* what;
  CoreHandle (*make)(CoreHandle map);
};

// The cases start from different use counts: a value only encoded has 1, one that is also stored
// has 2. The test compares with the count it finds, so a case may choose its own.
const ArgumentCase kArguments[] = {
    {"an int it encoded", [](CoreHandle) { return quarn_encode_int(5); }},
    {"a string it encoded", [](CoreHandle) { return quarn_encode_string("s"); }},
    {"a value it encoded and also stored",
     [](CoreHandle map) {
       CoreHandle value = quarn_encode_double(2.5);
       quarn_varmap_set(map, "value", value);
       return value;
     }},
    {"a value it read back from a map",
     [](CoreHandle map) {
       CoreHandle value = quarn_encode_float(1.5f);
       quarn_varmap_set(map, "value", value);
       quarn_handle_release(value);
       // Traced: encoding gives 1, storing 2, the release 1, and this read 2, one for the map and
       // one for the caller.
       return quarn_varmap_get(map, "value");
     }},
    {"an object that is not an encoded value",
     [](CoreHandle) { return quarn_fvec3_create(1, 2, 3); }},
};

// One invocation passing `arg`, and whether it fires the callback.
struct InvocationCase {
  const char* what;
  void (*invoke)(CoreHandle map, CoreHandle arg);
  // Also picks the cases that C27_Refused runs: those where this is false.
  bool fires;
};

const InvocationCase kInvocations[] = {
    {"one argument",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_1arg(m, "cb", a); }, true},
    {"the same argument three times",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_3arg(m, "cb", a, a, a); }, true},
    {"a missing name",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_1arg(m, "missing", a); }, false},
    {"a value that is not a callback",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_2arg(m, "vec", a, a); }, false},
    {"a null map",
     [](CoreHandle, CoreHandle a) {
       quarn_varmap_invoke_callback_3arg(nullptr, "cb", a, nullptr, a);
     },
     false},
};

class C26_Borrowed : public CallbackMap {};

TEST_F(C26_Borrowed, InvocationsBorrowTheirArgumentsWhetherOrNotTheCallbackRuns) {
  for (const ArgumentCase& argument : kArguments) {
    for (const InvocationCase& invocation : kInvocations) {
      SCOPED_TRACE(std::string(argument.what) + ", " + invocation.what);
      // Taken before the argument is made, so that the argument and any stored copy must both be
      // gone by the end of the round.
      const auto before = kit::liveObjects();
      CoreHandle arg = argument.make(map);
      const int32_t uses = quarn_handle_use_count(arg);
      calls.clear();
      invocation.invoke(map, arg);
      ASSERT_EQ(calls.size(), invocation.fires ? 1u : 0u);
      if (invocation.fires) {
        // The core adds no reference of its own while the callback runs, not even when one object
        // fills all three positions.
        for (int32_t during : calls[0].use_counts) EXPECT_EQ(during, uses);
      }
      // Still the caller's reference, which the caller gives back.
      EXPECT_EQ(quarn_handle_use_count(arg), uses);
      quarn_handle_release(arg);
      // Two of the argument cases leave their value in the map; without this the live count would
      // stay one too high.
      quarn_varmap_remove(map, "value");
      kit::expectLiveObjects(before);
    }
  }
}

class C11_Lent : public CallbackMap {};

CoreHandle kept_by_entry_point = nullptr;

TEST_F(C11_Lent, AnEntryPointThatRetainsAnArgumentKeepsItAfterTheCall) {
  // Each arity below passes the real argument last, after nulls, so the last recorded one is never
  // null.
  during_call = [] { kept_by_entry_point = quarn_handle_retain(calls.back().args.back()); };
  for (int arity = 1; arity <= 3; ++arity) {
    SCOPED_TRACE(arity);
    CoreHandle arg = quarn_encode_string("kept");
    if (arity == 1) quarn_varmap_invoke_callback_1arg(map, "cb", arg);
    if (arity == 2) quarn_varmap_invoke_callback_2arg(map, "cb", nullptr, arg);
    if (arity == 3) quarn_varmap_invoke_callback_3arg(map, "cb", nullptr, nullptr, arg);
    ASSERT_NE(kept_by_entry_point, nullptr);
    // One reference is the caller's, the other the one the hook retained.
    EXPECT_EQ(quarn_handle_use_count(arg), 2);
    quarn_handle_release(arg);  // the caller's; the entry point's keeps the value
    EXPECT_EQ(quarn_handle_use_count(kept_by_entry_point), 1);
    EXPECT_STREQ(quarn_try_decode_string(kept_by_entry_point), "kept");
    quarn_handle_release(kept_by_entry_point);
    // Reset so that the next arity cannot pass the null check with the handle of this one.
    kept_by_entry_point = nullptr;
  }
}

class C27_Refused : public CallbackMap {};

// Each arity, refused for each reason: nothing fires, the last error is set, and the map's
// references (to the callback and to the value that is none) and the argument's stay.
TEST_F(C27_Refused, EveryArityRefusesWithoutTouchingAReference) {
  using Invoke = void (*)(CoreHandle map, const char* name, CoreHandle arg);
  // Brings the four arities to one signature, so each can be combined with each of the four
  // refusals, sixteen in all. The first ignores the argument.
  const std::pair<const char*, Invoke> arities[] = {
      {"no argument",
       [](CoreHandle m, const char* n, CoreHandle) { quarn_varmap_invoke_callback(m, n); }},
      {"one", [](CoreHandle m, const char* n,
                 CoreHandle a) { quarn_varmap_invoke_callback_1arg(m, n, a); }},
      {"two", [](CoreHandle m, const char* n,
                 CoreHandle a) { quarn_varmap_invoke_callback_2arg(m, n, a, a); }},
      {"three", [](CoreHandle m, const char* n,
                   CoreHandle a) { quarn_varmap_invoke_callback_3arg(m, n, a, a, a); }},
  };
  CoreHandle timer = quarn_timer_create();
  // In order: no such key, a value that is no callback, no map at all, and an object of another
  // kind in place of the map.
  const std::pair<CoreHandle, const char*> refusals[] = {
      {map, "missing"}, {map, "vec"}, {nullptr, "cb"}, {timer, "cb"}};
  CoreHandle callback = quarn_varmap_get(map, "cb");
  CoreHandle vec = quarn_varmap_get(map, "vec");
  // Includes the reference just taken by get, which is harmless as the loop only looks for a
  // change.
  const int32_t callback_uses = quarn_handle_use_count(callback);
  const int32_t vec_uses = quarn_handle_use_count(vec);
  CoreHandle arg = quarn_encode_int(1);
  for (const auto& [arity, invoke] : arities) {
    for (const auto& [target, name] : refusals) {
      SCOPED_TRACE(std::string(arity) + ", " + name + (target == map ? "" : " of a bad map"));
      EXPECT_TRUE(kit::setsLastError(
          [&, invoke = invoke, target = target, name = name] { invoke(target, name, arg); }));
      EXPECT_EQ(quarn_handle_use_count(callback), callback_uses);
      EXPECT_EQ(quarn_handle_use_count(vec), vec_uses);
      EXPECT_EQ(quarn_handle_use_count(arg), 1);
      // "cb" and "vec": looking up a missing name must not add an entry.
      EXPECT_EQ(quarn_varmap_size(map), 2);
    }
  }
  EXPECT_TRUE(calls.empty());
  for (CoreHandle h : {arg, callback, vec, timer}) quarn_handle_release(h);
}

// Each call runs on a new thread whose last error starts out null, so an error left by an earlier
// case cannot make this one pass.
TEST_F(C27_Refused, AnInvocationThatCannotFireSetsTheLastError) {
  for (const InvocationCase& invocation : kInvocations) {
    if (invocation.fires) continue;
    SCOPED_TRACE(invocation.what);
    CoreHandle arg = quarn_encode_int(1);
    // Entry points are process-wide, so the other thread's call reaches ours too.
    EXPECT_TRUE(kit::setsLastError([&] { invocation.invoke(map, arg); }));
    quarn_handle_release(arg);
  }
  EXPECT_TRUE(calls.empty());
}

class C25_Reentry : public CallbackMap {};

CoreHandle reentrant_map = nullptr;

// The outer "cb" stores "made" and invokes it. The nested run replaces "made" while that callback
// is running, removes "cb" and tries to invoke it, which is refused. Back in the outer run the
// size is 2, so "cb" is tried and refused once more. Two calls are recorded in total.
TEST_F(C25_Reentry, TheCallableMayUseTheSameMapEvenToRemoveItsOwnCallback) {
  reentrant_map = map;
  during_call = [] {
    CoreHandle v = quarn_varmap_get(reentrant_map, "vec");
    quarn_varmap_set(reentrant_map, "from callable", v);
    quarn_handle_release(v);
    CoreHandle made = quarn_swiftcallback_create();
    quarn_varmap_set(reentrant_map, "made", made);
    quarn_handle_release(made);
    // The size is 1 only in the outer run, which keeps the nesting to one level.
    if (calls.size() == 1) quarn_varmap_invoke_callback_1arg(reentrant_map, "made", nullptr);
    // Removing the running callback: it stays alive until the call returns.
    quarn_varmap_remove(reentrant_map, "cb");
    if (calls.size() == 2) quarn_varmap_invoke_callback_1arg(reentrant_map, "cb", nullptr);
  };
  quarn_varmap_invoke_callback(map, "cb");
  EXPECT_EQ(calls.size(), 2u);  // the nested invocation of "made" ran; "cb" was gone
  EXPECT_TRUE(quarn_varmap_contains(map, "from callable") & 1u);
  EXPECT_FALSE(quarn_varmap_contains(map, "cb") & 1u);
}

class C32_Ids : public CallbackMap {};

TEST_F(C32_Ids, AreNonZeroDistinctAndTheOnesTheCoreFiresWith) {
  std::vector<uint64_t> ids;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    CoreHandle callback = quarn_swiftcallback_create();
    ASSERT_NE(callback, nullptr);
    ids.push_back(quarn_swiftcallback_get_id(callback));
    EXPECT_NE(ids.back(), 0u);
    names.push_back("cb" + std::to_string(i));
    // The map keeps all twenty callbacks alive together, so the ids compared below belong to
    // objects that exist at the same time.
    quarn_varmap_set(map, names.back().c_str(), callback);
    quarn_handle_release(callback);
  }
  // A set drops duplicates, so equal sizes mean that no id came twice.
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), ids.size());
  calls.clear();
  for (const std::string& name : names) quarn_varmap_invoke_callback(map, name.c_str());
  ASSERT_EQ(calls.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(calls[i].id, ids[i]) << names[i];
}

// Counts firings of the entry points that were replaced; it has to stay 0.
uint64_t first_entry_calls = 0;

TEST(C9_Registration, TheLatestEntryPointOfEachArityIsTheOneFired) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle callback = quarn_swiftcallback_create();
  quarn_varmap_set(map, "cb", callback);
  quarn_handle_release(callback);
  quarn_register_swift_callback_invoker([](uint64_t, CoreHandle) { ++first_entry_calls; });
  quarn_register_swift_callback_invoker_2arg(
      [](uint64_t, CoreHandle, CoreHandle) { ++first_entry_calls; });
  quarn_register_swift_callback_invoker_3arg(
      [](uint64_t, CoreHandle, CoreHandle, CoreHandle) { ++first_entry_calls; });
  register_entry_points();  // replaces the ones above
  calls.clear();
  quarn_varmap_invoke_callback(map, "cb");
  quarn_varmap_invoke_callback_2arg(map, "cb", map, map);
  quarn_varmap_invoke_callback_3arg(map, "cb", map, map, map);
  EXPECT_EQ(first_entry_calls, 0u);
  ASSERT_EQ(calls.size(), 3u);
  // The invocations went out with none, two and three arguments, and the first of them lands in
  // entry point 1, hence 1, 2, 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i].entry, i + 1);
  quarn_handle_release(map);
}

int written_before_registering = 0;  // plain data: only the registration orders it
std::atomic<bool> seen_in_entry_point{false};

// Under ThreadSanitizer a core that publishes the entry point without release and acquire
// shows up as a race on the plain variable.
TEST(C10_Ordering, WhatTheRegisteringThreadWroteIsVisibleInTheEntryPoint) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle callback = quarn_swiftcallback_create();
  quarn_varmap_set(map, "cb", callback);
  quarn_handle_release(callback);
  // Stored and loaded relaxed on purpose: a stronger order would itself make the plain write
  // visible and hide a core that does not.
  std::atomic<bool> registered{false};
  std::thread registering([&] {
    written_before_registering = 42;
    quarn_register_swift_callback_invoker([](uint64_t, CoreHandle) {
      if (written_before_registering == 42) seen_in_entry_point = true;
    });
    registered.store(true, std::memory_order_relaxed);
  });
  // Fires, with no other synchronisation with the registering thread, until the new entry
  // point has run (or plainly never will). Before it, none or an earlier test's fires.
  for (int after = 0; !seen_in_entry_point.load(std::memory_order_relaxed) && after < 1000;) {
    quarn_varmap_invoke_callback(map, "cb");
    if (registered.load(std::memory_order_relaxed)) ++after;
  }
  // Joining also synchronises the two threads, so it must come after the loop, not before the
  // firing.
  registering.join();
  EXPECT_TRUE(seen_in_entry_point.load());
  quarn_handle_release(map);
}

std::atomic<int> concurrent_calls{0};

TEST(C4_ThreadsFiring, InvocationsRunConcurrentlyOnSeveralMapsAndOneSharedMap) {
  concurrent_calls = 0;
  // Counts a call only if its argument decodes to 7, so a lost or mixed-up argument shows as a low
  // total. It runs on eight threads at once and touches nothing but the atomic counter.
  quarn_register_swift_callback_invoker([](uint64_t, CoreHandle arg) {
    int32_t value = 0;
    if ((quarn_try_decode_int(arg, &value) & 1u) && value == 7) ++concurrent_calls;
  });
  // Returns the only reference to the map, which in turn holds the only one to its callback.
  auto make_map = [] {
    CoreHandle map = quarn_varmap_create();
    CoreHandle callback = quarn_swiftcallback_create();
    quarn_varmap_set(map, "cb", callback);
    quarn_handle_release(callback);
    return map;
  };
  CoreHandle shared = make_map();
  constexpr int kThreads = 8;
  constexpr int kRounds = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures by reference, so `shared` and `make_map` must outlive the threads; the joins below
    // see to that.
    threads.emplace_back([&] {
      CoreHandle own = make_map();
      CoreHandle seven = quarn_encode_int(7);
      for (int i = 0; i < kRounds; ++i) {
        quarn_varmap_invoke_callback_1arg(own, "cb", seven);
        quarn_varmap_invoke_callback_1arg(shared, "cb", seven);
      }
      quarn_handle_release(seven);
      quarn_handle_release(own);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each thread fires twice a round, on its own map and on the shared one: 2 * 8 * 1000 = 16000.
  EXPECT_EQ(concurrent_calls.load(), 2 * kThreads * kRounds);
  quarn_handle_release(shared);
}

}  // namespace
