// SPDX-License-Identifier: MIT
// The core's handles: type names, reference counts, misuse and the per-thread last error.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// True when this thread's last error was set by `function`.
bool last_error_from(const char* function) {
  const char* error = quarn_get_last_error();
  const std::size_t n = std::strlen(function);
  return error != nullptr && std::strncmp(error, function, n) == 0 && error[n] == ':';
}

struct KindCase {
  const char* type_name;
  CoreHandle (*make)();
};

const KindCase kKinds[] = {
    {"quarn::fvec3", [] { return quarn_fvec3_create(1, 2, 3); }},
    {"quarn::fvec4", [] { return quarn_fvec4_create(1, 2, 3, 4); }},
    {"quarn::fmtx4", [] { return quarn_fmtx4_create_identity(); }},
    {"quarn::Timer", [] { return quarn_timer_create(); }},
    {"quarn::varmap::VarMap", [] { return quarn_varmap_create(); }},
    {"quarn::value::Int", [] { return quarn_encode_int(7); }},
    {"quarn::value::Float", [] { return quarn_encode_float(0.5f); }},
    {"quarn::value::Double", [] { return quarn_encode_double(0.25); }},
    {"quarn::value::String", [] { return quarn_encode_string("text"); }},
    {"quarn::SwiftCallback", [] { return quarn_swiftcallback_create(); }},
};

TEST(CoreHandles, EveryKindCountsReferencesAndIsFreedByTheLastRelease) {
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.type_name);
    const int64_t baseline = quarn_debug_live_object_count();
    CoreHandle handle = kind.make();
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(quarn_handle_type_name(handle), kind.type_name);
    EXPECT_EQ(quarn_handle_use_count(handle), 1);
    EXPECT_EQ(quarn_debug_live_object_count(), baseline + 1);

    CoreHandle again = quarn_handle_retain(handle);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(quarn_handle_use_count(again), 2);
    quarn_handle_release(handle);
    // The retained handle alone keeps the object alive and usable.
    EXPECT_EQ(quarn_handle_use_count(again), 1);
    EXPECT_STREQ(quarn_handle_type_name(again), kind.type_name);
    EXPECT_EQ(quarn_debug_live_object_count(), baseline + 1);
    quarn_handle_release(again);
    EXPECT_EQ(quarn_debug_live_object_count(), baseline);
  }
}

// A misused call: runs it with the given handle and says whether the result was neutral.
struct MisuseCase {
  const char* function;
  bool (*call)(CoreHandle);
};

// Functions that take a handle of any kind.
const MisuseCase kAnyKind[] = {
    {"quarn_handle_retain", [](CoreHandle h) { return quarn_handle_retain(h) == nullptr; }},
    {"quarn_handle_release", [](CoreHandle h) { return quarn_handle_release(h), true; }},
    {"quarn_handle_type_name", [](CoreHandle h) { return !quarn_handle_type_name(h); }},
    {"quarn_handle_use_count", [](CoreHandle h) { return quarn_handle_use_count(h) == 0; }},
};

// Functions that take a handle of one kind; none of them takes an encoded int.
const MisuseCase kOneKind[] = {
    {"quarn_varmap_clone", [](CoreHandle h) { return quarn_varmap_clone(h) == nullptr; }},
    {"quarn_varmap_get", [](CoreHandle h) { return quarn_varmap_get(h, "k") == nullptr; }},
    {"quarn_varmap_set",
     [](CoreHandle h) {
       CoreHandle value = quarn_fvec3_create(0, 0, 0);
       quarn_varmap_set(h, "k", value);
       const bool untouched = quarn_handle_use_count(value) == 1;
       quarn_handle_release(value);
       return untouched;
     }},
    {"quarn_varmap_contains", [](CoreHandle h) { return quarn_varmap_contains(h, "k") == 0; }},
    {"quarn_varmap_remove", [](CoreHandle h) { return quarn_varmap_remove(h, "k"), true; }},
    {"quarn_varmap_size", [](CoreHandle h) { return quarn_varmap_size(h) == 0; }},
    {"quarn_varmap_clear", [](CoreHandle h) { return quarn_varmap_clear(h), true; }},
    {"quarn_varmap_keys",
     [](CoreHandle h) {
       int32_t count = 5;
       return quarn_varmap_keys(h, &count) == nullptr && count == 0;
     }},
    {"quarn_varmap_invoke_callback",
     [](CoreHandle h) { return quarn_varmap_invoke_callback(h, "k"), true; }},
    {"quarn_varmap_invoke_callback_3arg",
     [](CoreHandle h) {
       return quarn_varmap_invoke_callback_3arg(h, "k", nullptr, nullptr, nullptr), true;
     }},
    {"quarn_swiftcallback_get_id", [](CoreHandle h) { return quarn_swiftcallback_get_id(h) == 0; }},
    {"quarn_timer_start", [](CoreHandle h) { return quarn_timer_start(h), true; }},
    {"quarn_timer_end", [](CoreHandle h) { return quarn_timer_end(h), true; }},
    {"quarn_timer_secs_since_start",
     [](CoreHandle h) { return quarn_timer_secs_since_start(h) == 0.0f; }},
    {"quarn_fvec3_get_z", [](CoreHandle h) { return quarn_fvec3_get_z(h) == 0.0f; }},
    {"quarn_fvec3_set_x", [](CoreHandle h) { return quarn_fvec3_set_x(h, 1), true; }},
    {"quarn_fvec3_length", [](CoreHandle h) { return quarn_fvec3_length(h) == 0.0f; }},
    {"quarn_fvec3_normalized", [](CoreHandle h) { return quarn_fvec3_normalized(h) == nullptr; }},
    {"quarn_fvec4_get_w", [](CoreHandle h) { return quarn_fvec4_get_w(h) == 0.0f; }},
    {"quarn_fvec4_set_w", [](CoreHandle h) { return quarn_fvec4_set_w(h, 1), true; }},
    {"quarn_fvec4_length", [](CoreHandle h) { return quarn_fvec4_length(h) == 0.0f; }},
    {"quarn_fvec4_normalized", [](CoreHandle h) { return quarn_fvec4_normalized(h) == nullptr; }},
    {"quarn_fvec4_dot", [](CoreHandle h) { return quarn_fvec4_dot(h, h) == 0.0f; }},
    {"quarn_fmtx4_get_translation",
     [](CoreHandle h) {
       float x = 7, y = 7, z = 7;
       quarn_fmtx4_get_translation(h, &x, &y, &z);
       return x == 7 && y == 7 && z == 7;
     }},
    {"quarn_fmtx4_set_translation",
     [](CoreHandle h) { return quarn_fmtx4_set_translation(h, 1, 2, 3), true; }},
    {"quarn_fmtx4_multiply", [](CoreHandle h) { return quarn_fmtx4_multiply(h, h) == nullptr; }},
    {"quarn_fmtx4_inverse", [](CoreHandle h) { return quarn_fmtx4_inverse(h) == nullptr; }},
    {"quarn_fmtx4_transpose", [](CoreHandle h) { return quarn_fmtx4_transpose(h) == nullptr; }},
    {"quarn_fmtx4_transform_vec4",
     [](CoreHandle h) { return quarn_fmtx4_transform_vec4(h, h) == nullptr; }},
};

TEST(CoreHandles, NullOrWrongKindHandlesGiveANeutralResultAndALastError) {
  const int64_t baseline = quarn_debug_live_object_count();
  for (const MisuseCase& misuse : kAnyKind) {
    SCOPED_TRACE(misuse.function);
    EXPECT_TRUE(misuse.call(nullptr));
    EXPECT_TRUE(last_error_from(misuse.function)) << quarn_get_last_error();
  }
  CoreHandle wrong_kind = quarn_encode_int(1);
  for (const MisuseCase& misuse : kOneKind) {
    SCOPED_TRACE(misuse.function);
    EXPECT_TRUE(misuse.call(nullptr)) << "with a null handle";
    EXPECT_TRUE(last_error_from(misuse.function)) << quarn_get_last_error();
    EXPECT_TRUE(misuse.call(wrong_kind)) << "with a handle of the wrong kind";
    EXPECT_TRUE(last_error_from(misuse.function)) << quarn_get_last_error();
    EXPECT_NE(std::strstr(quarn_get_last_error(), "quarn::value::Int"), nullptr);
  }
  // No call, failing or not, took a reference or gave the caller's back.
  EXPECT_EQ(quarn_handle_use_count(wrong_kind), 1);
  quarn_handle_release(wrong_kind);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

TEST(CoreHandles, LastErrorBelongsToTheFailingThreadAndOutlivesSuccessfulCalls) {
  std::string first, after_success, second;
  std::thread failing([&] {
    quarn_fvec3_get_x(nullptr);
    first = quarn_get_last_error();
    quarn_handle_release(quarn_fvec3_create(1, 2, 3));
    after_success = quarn_get_last_error() ? quarn_get_last_error() : "(none)";
    quarn_timer_start(nullptr);
    second = quarn_get_last_error();
  });
  failing.join();
  EXPECT_EQ(first, "quarn_fvec3_get_x: null handle");
  EXPECT_EQ(after_success, first);
  EXPECT_EQ(second, "quarn_timer_start: null handle");

  // The previous text may itself be part of the next one.
  CoreHandle map = quarn_varmap_create();
  quarn_varmap_get(map, nullptr);
  quarn_varmap_invoke_callback(map, quarn_get_last_error());
  EXPECT_STREQ(quarn_get_last_error(),
               "quarn_varmap_invoke_callback: no callback under key 'quarn_varmap_get: null key'");
  quarn_handle_release(map);

  bool other_thread_has_none = false;
  std::thread other([&] { other_thread_has_none = quarn_get_last_error() == nullptr; });
  other.join();
  EXPECT_TRUE(other_thread_has_none);
}

}  // namespace
