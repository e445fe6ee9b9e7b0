// Callback objects and named invocation through a map, with C test entry points.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One logged invocation. The handles in `args` serve as plain pointer values for comparison once
// the call is over; a fresh encoded argument has been released by then and must not be
// dereferenced.
struct Call {
  int entry;  // 1, 2 or 3: which entry point ran
  uint64_t id;
  std::vector<CoreHandle> args;
  // Sampled inside the call because a handle may be gone afterwards. Nulls are skipped, so
  // {nullptr, y} gives two `args` but one count.
  std::vector<int32_t> use_counts;  // of the non-null arguments, during the call
};

// Unsynchronized, so nothing that runs on another thread may reach `record`; the threaded test
// registers its own entry point for that reason.
std::vector<Call> calls;          // written by the entry points below, on the test's thread
// A plain function pointer: only a captureless lambda fits, so what the hook needs has to sit in a
// global such as `reentrant_map`.
void (*during_call)() = nullptr;  // what the callable does with the core while it runs

void record(int entry, uint64_t id, std::vector<CoreHandle> args) {
  Call call{entry, id, std::move(args), {}};
  for (CoreHandle arg : call.args)
    if (arg != nullptr) call.use_counts.push_back(quarn_handle_use_count(arg));
  // The call is logged before the hook runs, so the hook already counts the current call in
  // `calls.size()`, and a nested invocation would be logged after its outer one.
  calls.push_back(std::move(call));
  if (during_call != nullptr) during_call();
}

void entry_1arg(uint64_t id, CoreHandle a) { record(1, id, {a}); }
void entry_2arg(uint64_t id, CoreHandle a, CoreHandle b) { record(2, id, {a, b}); }
void entry_3arg(uint64_t id, CoreHandle a, CoreHandle b, CoreHandle c) { record(3, id, {a, b, c}); }

// Registration outlives a test, and some tests clear or replace entry points. SetUp therefore
// registers all three again each time.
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
    // Gives up the creator's reference; the map's own keeps the callback alive, so removing "cb"
    // drops the last reference outside a running call.
    quarn_handle_release(callback);
    CoreHandle vec = quarn_fvec3_create(1, 2, 3);
    quarn_varmap_set(map, "vec", vec);
    quarn_handle_release(vec);
  }
  void TearDown() override {
    // The map goes first, and its entries with it, so whatever still raises the count is a
    // reference the test did not give back.
    quarn_handle_release(map);
    EXPECT_EQ(quarn_debug_live_object_count(), baseline_);
  }

  CoreHandle map = nullptr;
  uint64_t id = 0;

private:
  // Initialized when the fixture is constructed, before SetUp creates anything, so the objects
  // made there are covered by the check as well.
  const int64_t baseline_ = quarn_debug_live_object_count();
};

TEST(CoreCallbackIds, AreUniqueNonZeroAndOnlyForCallbackObjects) {
  CoreHandle a = quarn_swiftcallback_create();
  CoreHandle b = quarn_swiftcallback_create();
  const uint64_t id_a = quarn_swiftcallback_get_id(a);
  quarn_handle_release(a);
  // Created after `a` is gone, so an id derived from a reused address or slot could repeat here.
  // The checks below also want ids to rise in order of creation: a < b < c.
  CoreHandle c = quarn_swiftcallback_create();  // an id is never given out twice
  EXPECT_NE(id_a, 0u);
  EXPECT_LT(id_a, quarn_swiftcallback_get_id(b));
  EXPECT_LT(quarn_swiftcallback_get_id(b), quarn_swiftcallback_get_id(c));

  CoreHandle timer = quarn_timer_create();
  // Zero is the failure result, which is why no real id may be zero.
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
  // With no argument the one-argument entry point runs and gets null, hence {1, {nullptr}} as the
  // first expected call.
  quarn_varmap_invoke_callback(map, "cb");
  quarn_varmap_invoke_callback_1arg(map, "cb", x);
  quarn_varmap_invoke_callback_2arg(map, "cb", x, y);
  quarn_varmap_invoke_callback_3arg(map, "cb", z, y, x);
  quarn_varmap_invoke_callback_2arg(map, "cb", nullptr, y);  // a missing argument passes as null
  // Fatal on purpose: the loop indexes `expected` by the size of `calls`, so a surplus call would
  // read past its end.
  ASSERT_EQ(calls.size(), 5u);
  const std::vector<std::pair<int, std::vector<CoreHandle>>> expected = {
      {1, {nullptr}}, {1, {x}}, {2, {x, y}}, {3, {z, y, x}}, {2, {nullptr, y}}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].entry, expected[i].first);
    EXPECT_EQ(calls[i].id, id);
    EXPECT_EQ(calls[i].args, expected[i].second);
  }
  // Objects that are not encoded values are never taken over.
  for (CoreHandle h : {x, y, z}) EXPECT_EQ(quarn_handle_use_count(h), 1);
  for (CoreHandle h : {x, y, z}) quarn_handle_release(h);
}

TEST_F(CoreCallback, FreshEncodedArgumentsAreTakenOverAndReleasedAfterTheCall) {
  const int64_t before = quarn_debug_live_object_count();
  CoreHandle i = quarn_encode_int(5);
  // `i` fills two positions but carries one reference. Two objects are created here, and the count
  // sampled for each of the three positions is 1.
  quarn_varmap_invoke_callback_3arg(map, "cb", i, quarn_encode_string("s"), i);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].use_counts, (std::vector<int32_t>{1, 1, 1}));  // alive during the call
  // Released once although passed twice (a double release would also trip ASan).
  EXPECT_EQ(quarn_debug_live_object_count(), before);
}

TEST_F(CoreCallback, ArgumentsSomeoneElseOwnsAreLeftAlone) {
  CoreHandle stored = quarn_encode_double(2.5);
  quarn_varmap_set(map, "value", stored);  // the caller keeps its reference, the map has one
  CoreHandle read_back = quarn_varmap_get(map, "value");  // as a binding wrapper holds it
  CoreHandle retained = quarn_encode_float(1.5f);
  CoreHandle kept = quarn_handle_retain(retained);

  // `read_back` and `stored` are one object with three references: the creator's, the map's and
  // the one from get. `kept` has two. Both counts must be the same after the call, since only a
  // sole reference is taken over.
  quarn_varmap_invoke_callback_3arg(map, "cb", read_back, kept, stored);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(quarn_handle_use_count(read_back), 3);
  EXPECT_EQ(quarn_handle_use_count(kept), 2);
  for (CoreHandle h : {read_back, stored, retained, kept}) quarn_handle_release(h);
}

TEST_F(CoreCallback, FailedInvocationsSetTheLastErrorAndStillReleaseFreshArguments) {
  const int64_t before = quarn_debug_live_object_count();
  quarn_varmap_invoke_callback_1arg(map, "missing", quarn_encode_int(1));
  EXPECT_STREQ(quarn_get_last_error(),
               "quarn_varmap_invoke_callback_1arg: no callback under key 'missing'");
  quarn_varmap_invoke_callback_2arg(map, "vec", quarn_encode_int(1), quarn_encode_float(2));
  EXPECT_STREQ(quarn_get_last_error(), "quarn_varmap_invoke_callback_2arg: the value under key "
                                       "'vec' is a quarn::fvec3, not a callback");
  quarn_varmap_invoke_callback_1arg(nullptr, "cb", quarn_encode_string("x"));
  EXPECT_STREQ(quarn_get_last_error(), "quarn_varmap_invoke_callback_1arg: null handle");

  // Clears only the three-argument entry point.
  quarn_register_swift_callback_invoker_3arg(nullptr);
  quarn_varmap_invoke_callback_3arg(map, "cb", quarn_encode_int(1), nullptr, nullptr);
  EXPECT_STREQ(quarn_get_last_error(),
               "quarn_varmap_invoke_callback_3arg: no entry point registered for three arguments");
  // An invocation without arguments goes through the one-argument entry point, so clearing that
  // one makes it fail, and the message speaks of one argument.
  quarn_register_swift_callback_invoker(nullptr);
  quarn_varmap_invoke_callback(map, "cb");
  EXPECT_STREQ(quarn_get_last_error(),
               "quarn_varmap_invoke_callback: no entry point registered for one argument");

  EXPECT_TRUE(calls.empty());
  // Five encoded values were passed to the failing calls above, and each must be gone although no
  // callable ran.
  EXPECT_EQ(quarn_debug_live_object_count(), before);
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
    // The first run sees a size of 1 and tries again. Should the nested call reach the callable
    // after all, the size would be 2 and the recursion would stop, leaving the check below to
    // fail.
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
  // Runs on the invoking threads, so it touches only the atomic. Counting just those arguments
  // that decode to 7 means a value released too early or mixed up lowers the total.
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
      for (int i = 0; i < kRounds; ++i) {
        quarn_varmap_invoke_callback_1arg(own, "cb", quarn_encode_int(7));
        quarn_varmap_invoke_callback_1arg(shared, "cb", quarn_encode_int(7));
      }
      quarn_handle_release(own);
    });
  }
  // The threads use `shared` by reference, so all must have finished before the total is read and
  // the map released.
  for (std::thread& thread : threads) thread.join();
  // Each round invokes once on the thread's own map and once on the shared one: 2 * 8 * 1000 =
  // 16000.
  EXPECT_EQ(concurrent_calls.load(), 2 * kThreads * kRounds);
  quarn_handle_release(shared);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

}  // namespace
