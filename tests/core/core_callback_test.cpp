// SPDX-License-Identifier: MIT
// Callback objects and named invocation through a map, with C test entry points.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Call {
  int entry;  // 1, 2 or 3: which entry point ran
  uint64_t id;
  std::vector<CoreHandle> args;
  std::vector<int32_t> use_counts;  // of the non-null arguments, during the call
};

std::vector<Call> calls;          // written by the entry points below, on the test's thread
void (*during_call)() = nullptr;  // what the callable does with the core while it runs

void record(int entry, uint64_t id, std::vector<CoreHandle> args) {
  Call call{entry, id, std::move(args), {}};
  for (CoreHandle arg : call.args)
    if (arg != nullptr) call.use_counts.push_back(quarn_handle_use_count(arg));
  calls.push_back(std::move(call));
  if (during_call != nullptr) during_call();
}

void entry_1arg(uint64_t id, CoreHandle a) { record(1, id, {a}); }
void entry_2arg(uint64_t id, CoreHandle a, CoreHandle b) { record(2, id, {a, b}); }
void entry_3arg(uint64_t id, CoreHandle a, CoreHandle b, CoreHandle c) { record(3, id, {a, b, c}); }

void register_entry_points() {
  quarn_register_swift_callback_invoker(entry_1arg);
  quarn_register_swift_callback_invoker_2arg(entry_2arg);
  quarn_register_swift_callback_invoker_3arg(entry_3arg);
}

// A map with a callback object under "cb" (held by the map alone) and a vec3 under "vec".
class CoreCallback : public testing::Test {
protected:
  void SetUp() override {
    calls.clear();
    during_call = nullptr;
    register_entry_points();
    map = quarn_varmap_create();
    CoreHandle callback = quarn_swiftcallback_create();
    id = quarn_swiftcallback_get_id(callback);
    quarn_varmap_set(map, "cb", callback);
    quarn_handle_release(callback);
    CoreHandle vec = quarn_fvec3_create(1, 2, 3);
    quarn_varmap_set(map, "vec", vec);
    quarn_handle_release(vec);
  }
  void TearDown() override {
    quarn_handle_release(map);
    EXPECT_EQ(quarn_debug_live_object_count(), baseline_);
  }

  CoreHandle map = nullptr;
  uint64_t id = 0;

private:
  const int64_t baseline_ = quarn_debug_live_object_count();
};

TEST(CoreCallbackIds, AreUniqueNonZeroAndOnlyForCallbackObjects) {
  CoreHandle a = quarn_swiftcallback_create();
  CoreHandle b = quarn_swiftcallback_create();
  const uint64_t id_a = quarn_swiftcallback_get_id(a);
  quarn_handle_release(a);
  CoreHandle c = quarn_swiftcallback_create();  // an id is never given out twice
  EXPECT_NE(id_a, 0u);
  EXPECT_LT(id_a, quarn_swiftcallback_get_id(b));
  EXPECT_LT(quarn_swiftcallback_get_id(b), quarn_swiftcallback_get_id(c));

  CoreHandle timer = quarn_timer_create();
  EXPECT_EQ(quarn_swiftcallback_get_id(timer), 0u);
  EXPECT_STREQ(quarn_get_last_error(),
               "quarn_swiftcallback_get_id: handle is a quarn::Timer, not a quarn::SwiftCallback");
  quarn_handle_release(timer);
  quarn_handle_release(b);
  quarn_handle_release(c);
}

TEST_F(CoreCallback, EachArityReachesItsEntryPointWithTheIdAndTheArgumentsInOrder) {
  CoreHandle x = quarn_fvec3_create(0, 0, 0);
  CoreHandle y = quarn_timer_create();
  CoreHandle z = quarn_varmap_create();
  quarn_varmap_invoke_callback(map, "cb");
  quarn_varmap_invoke_callback_1arg(map, "cb", x);
  quarn_varmap_invoke_callback_2arg(map, "cb", x, y);
  quarn_varmap_invoke_callback_3arg(map, "cb", z, y, x);
  quarn_varmap_invoke_callback_2arg(map, "cb", nullptr, y);  // a missing argument passes as null
  ASSERT_EQ(calls.size(), 5u);
  const std::vector<std::pair<int, std::vector<CoreHandle>>> expected = {
      {1, {nullptr}}, {1, {x}}, {2, {x, y}}, {3, {z, y, x}}, {2, {nullptr, y}}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].entry, expected[i].first);
    EXPECT_EQ(calls[i].id, id);
    EXPECT_EQ(calls[i].args, expected[i].second);
  }
  // The core kept no reference and gave none back.
  for (CoreHandle h : {x, y, z}) EXPECT_EQ(quarn_handle_use_count(h), 1);
  for (CoreHandle h : {x, y, z}) quarn_handle_release(h);
}

// How the caller came to hold an argument; `map` is the fixture's map.
struct ArgumentCase {
  const char* what;
  CoreHandle (*make)(CoreHandle map);
};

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
       return quarn_varmap_get(map, "value");
     }},
    {"an object that is not an encoded value",
     [](CoreHandle) { return quarn_fvec3_create(1, 2, 3); }},
};

// One invocation passing `arg`, and the last error it leaves (null: the callback runs).
struct InvocationCase {
  const char* what;
  void (*invoke)(CoreHandle map, CoreHandle arg);
  const char* error;
};

const InvocationCase kInvocations[] = {
    {"one argument",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_1arg(m, "cb", a); }, nullptr},
    {"the same argument three times",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_3arg(m, "cb", a, a, a); },
     nullptr},
    {"a missing name",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_1arg(m, "missing", a); },
     "quarn_varmap_invoke_callback_1arg: no callback under key 'missing'"},
    {"a value that is not a callback",
     [](CoreHandle m, CoreHandle a) { quarn_varmap_invoke_callback_2arg(m, "vec", a, a); },
     "quarn_varmap_invoke_callback_2arg: the value under key 'vec' is a quarn::fvec3, not a "
     "callback"},
    {"a null map",
     [](CoreHandle, CoreHandle a) {
       quarn_varmap_invoke_callback_3arg(nullptr, "cb", a, nullptr, a);
     },
     "quarn_varmap_invoke_callback_3arg: null handle"},
    {"no one-argument entry point",
     [](CoreHandle m, CoreHandle a) {
       quarn_register_swift_callback_invoker(nullptr);
       quarn_varmap_invoke_callback_1arg(m, "cb", a);
       register_entry_points();
     },
     "quarn_varmap_invoke_callback_1arg: no entry point registered for one argument"},
    {"no three-argument entry point",
     [](CoreHandle m, CoreHandle a) {
       quarn_register_swift_callback_invoker_3arg(nullptr);
       quarn_varmap_invoke_callback_3arg(m, "cb", a, nullptr, nullptr);
       register_entry_points();
     },
     "quarn_varmap_invoke_callback_3arg: no entry point registered for three arguments"},
};

TEST_F(CoreCallback, InvocationsBorrowTheirArgumentsWhetherOrNotTheCallbackRuns) {
  for (const ArgumentCase& argument : kArguments) {
    for (const InvocationCase& invocation : kInvocations) {
      SCOPED_TRACE(std::string(argument.what) + ", " + invocation.what);
      const int64_t before = quarn_debug_live_object_count();
      CoreHandle arg = argument.make(map);
      const int32_t uses = quarn_handle_use_count(arg);
      calls.clear();
      quarn_handle_release(nullptr);  // a known last error, which a successful call leaves
      invocation.invoke(map, arg);
      if (invocation.error == nullptr) {
        ASSERT_EQ(calls.size(), 1u);
        for (int32_t during : calls[0].use_counts) EXPECT_EQ(during, uses);
        EXPECT_STREQ(quarn_get_last_error(), "quarn_handle_release: null handle");
      } else {
        EXPECT_TRUE(calls.empty());
        EXPECT_STREQ(quarn_get_last_error(), invocation.error);
      }
      // Still the caller's reference, which the caller gives back.
      EXPECT_EQ(quarn_handle_use_count(arg), uses);
      quarn_handle_release(arg);
      quarn_varmap_remove(map, "value");
      EXPECT_EQ(quarn_debug_live_object_count(), before);
    }
  }
}

CoreHandle reentrant_map = nullptr;

TEST_F(CoreCallback, TheCallableMayUseTheSameMapEvenToRemoveItsOwnCallback) {
  reentrant_map = map;
  during_call = [] {
    CoreHandle v = quarn_varmap_get(reentrant_map, "vec");
    quarn_varmap_set(reentrant_map, "from callable", v);
    quarn_handle_release(v);
    // Removing the running callback: the core's own reference keeps it alive until return.
    quarn_varmap_remove(reentrant_map, "cb");
    if (calls.size() == 1) quarn_varmap_invoke_callback_1arg(reentrant_map, "cb", nullptr);
  };
  quarn_varmap_invoke_callback(map, "cb");
  EXPECT_EQ(calls.size(), 1u);  // the nested invocation found no callback any more
  EXPECT_TRUE(quarn_varmap_contains(map, "from callable"));
  EXPECT_FALSE(quarn_varmap_contains(map, "cb"));
}

std::atomic<int> concurrent_calls{0};

TEST(CoreCallbackThreads, InvocationsRunConcurrentlyOnSeveralMapsAndOneSharedMap) {
  const int64_t baseline = quarn_debug_live_object_count();
  concurrent_calls = 0;
  quarn_register_swift_callback_invoker([](uint64_t, CoreHandle arg) {
    int32_t value = 0;
    if (quarn_try_decode_int(arg, &value) && value == 7) ++concurrent_calls;
  });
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
  EXPECT_EQ(concurrent_calls.load(), 2 * kThreads * kRounds);
  quarn_handle_release(shared);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

}  // namespace
