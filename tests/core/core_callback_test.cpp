// SPDX-License-Identifier: MIT
// Our core's own choices for callback objects and invocations: increasing ids, and the
// wording of a failed invocation.
#include "quarn_core.h"

#include "Cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

int calls = 0;  // entry point runs, on the test's thread

void entry_1arg(uint64_t, CoreHandle) { ++calls; }
void entry_2arg(uint64_t, CoreHandle, CoreHandle) { ++calls; }
void entry_3arg(uint64_t, CoreHandle, CoreHandle, CoreHandle) { ++calls; }

void register_entry_points() {
  quarn_register_swift_callback_invoker(entry_1arg);
  quarn_register_swift_callback_invoker_2arg(entry_2arg);
  quarn_register_swift_callback_invoker_3arg(entry_3arg);
}

// Entry points that count their calls, and the map of kit::makeCallbackMap.
class CoreCallback : public testing::Test {
protected:
  void SetUp() override {
    calls = 0;
    register_entry_points();
    uint64_t id = 0;
    map = kit::makeCallbackMap(&id);
  }
  void TearDown() override {
    quarn_handle_release(map);
    EXPECT_EQ(quarn_debug_live_object_count(), baseline_);
  }

  CoreHandle map = nullptr;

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

// An invocation passing `arg` that cannot fire, and the last error it leaves. (The kit checks
// that none fires and that the arguments stay the caller's.)
struct InvocationCase {
  const char* what;
  void (*invoke)(CoreHandle map, CoreHandle arg);
  const char* error;
};

const InvocationCase kInvocations[] = {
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

TEST_F(CoreCallback, FailedInvocationsSayWhy) {
  for (const InvocationCase& invocation : kInvocations) {
    SCOPED_TRACE(invocation.what);
    CoreHandle arg = quarn_encode_int(5);
    calls = 0;
    invocation.invoke(map, arg);
    EXPECT_EQ(calls, 0);
    EXPECT_STREQ(quarn_get_last_error(), invocation.error);
    EXPECT_EQ(quarn_handle_use_count(arg), 1);
    quarn_handle_release(arg);
  }
}

}  // namespace
