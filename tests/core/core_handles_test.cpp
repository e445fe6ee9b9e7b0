// SPDX-License-Identifier: MIT
// The core's handles: type names, reference counts, misuse and the per-thread last error.
#include "quarn_core.h"

#include "Cases.hpp"
#include "Sanitizers.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

using kit::KindCase;
using kit::MisuseCase;

// The contract fixes the names of the wrapper kinds only; these are ours for the rest.
TEST(CoreHandles, EveryKindHasItsTypeName) {
  for (const KindCase& kind : kit::kKinds) {
    CoreHandle handle = kind.make();
    EXPECT_STREQ(quarn_handle_type_name(handle), kind.type_name);
    quarn_handle_release(handle);
  }
}

// The kit checks the neutral results; here, that the error names the function and the kind.
TEST(CoreHandles, MisuseErrorsNameTheFunctionAndTheKind) {
  const int64_t baseline = quarn_debug_live_object_count();
  for (const MisuseCase& misuse : kit::kAnyKind) {
    SCOPED_TRACE(misuse.function);
    EXPECT_TRUE(misuse.call(nullptr));
    EXPECT_TRUE(last_error_from(misuse.function)) << quarn_get_last_error();
  }
  CoreHandle wrong_kind = quarn_encode_int(1);
  for (const MisuseCase& misuse : kit::kOneKind) {
    SCOPED_TRACE(misuse.function);
    EXPECT_TRUE(misuse.call(nullptr)) << "with a null handle";
    EXPECT_TRUE(last_error_from(misuse.function)) << quarn_get_last_error();
    EXPECT_TRUE(misuse.call(wrong_kind)) << "with a handle of the wrong kind";
    EXPECT_TRUE(last_error_from(misuse.function)) << quarn_get_last_error();
    EXPECT_NE(std::strstr(quarn_get_last_error(), "quarn::value::Int"), nullptr);
  }
  int32_t count = 5;
  EXPECT_EQ(quarn_varmap_keys(wrong_kind, &count), nullptr);
  EXPECT_EQ(count, 0);  // ours: no array, no keys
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

// A second release of one reference (a release of a handle whose last reference is gone) is
// reported and stops the process: the core finds the count at zero, as the object's memory
// keeps it until the memory is used again (a pool block on its free list or in its quarantine,
// an object retired after a map held it). In the quarantine build the count is never taken
// below zero; under AddressSanitizer the poisoned memory may be reported first.
TEST(CoreHandlesDeathTest, ASecondReleaseIsReported) {
  for (const KindCase& kind : kit::kKinds) {
    SCOPED_TRACE(kind.type_name);
    for (const bool in_a_map : {false, true}) {
      SCOPED_TRACE(in_a_map ? "after a map held it" : "never in a map");
      const CoreHandle handle = kind.make();
      if (in_a_map) {
        const CoreHandle map = quarn_varmap_create();
        quarn_varmap_set(map, "k", handle);
        quarn_handle_release(map);
      }
      quarn_handle_release(handle);
      EXPECT_DEATH(quarn_handle_release(handle),
                   "use after release|use-after-poison|heap-use-after-free");
    }
  }
}

namespace {

// The last reference goes on another thread than the one that wrote the object and released
// its own reference: the free must come after those writes. The threads meet only through a
// relaxed flag, so the count alone orders them; ThreadSanitizer reports a race when it does
// not (elsewhere the test shows only that nothing breaks).
TEST(CoreHandles, TheLastReleaseComesAfterAnotherOwnersWrites) {
  struct Case {
    const char* what;
    CoreHandle (*make)();
    void (*write)(CoreHandle);  // on the other thread, before its release
  };
  const Case cases[] = {
      {"a vector's component", [] { return quarn_fvec3_create(0, 0, 0); },
       [](CoreHandle v) { quarn_fvec3_set_x(v, 1); }},
      {"a map's new entry", quarn_varmap_create,
       [](CoreHandle map) {
         const CoreHandle value = quarn_encode_int(1);
         quarn_varmap_set(map, "written elsewhere", value);
         quarn_handle_release(value);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CoreHandle object = c.make();
    quarn_handle_retain(object);  // the other thread's reference
    std::atomic<bool> released{false};
    std::thread owner([&] {
      c.write(object);
      quarn_handle_release(object);
      released.store(true, std::memory_order_relaxed);
    });
    while (!released.load(std::memory_order_relaxed)) std::this_thread::yield();
    quarn_handle_release(object);  // the last reference: freed here
    // Of the freed block's size, so that the block is written again at once.
    quarn_handle_release(c.make());
    owner.join();
  }
}

}  // namespace
