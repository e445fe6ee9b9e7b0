// SPDX-License-Identifier: MIT
// Released objects under AddressSanitizer in a build with QUARN_POOL_QUARANTINE: a freed block
// waits, poisoned, while later objects of its size are made, so a stale handle is still
// reported; and it comes back to the pool once enough was freed after it. An object that was
// ever stored in a map is retired at its last release rather than freed (a map reader may
// still hold its address): it is reported all the same, and the readers that meet it are not.
#include "Sanitizers.hpp"
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#ifdef QUARN_POOL_QUARANTINE
#include "PoolQuarantine.hpp"

#include <cstddef>
#include <vector>

namespace {

struct KindCase {
  const char* what;
  CoreHandle (*make)();
  void (*write)(CoreHandle);
};

// Blocks of one cache line (a vec3) and of two.
const KindCase kKinds[] = {
    {"a vec3", [] { return quarn_fvec3_create(1, 2, 3); },
     [](CoreHandle v) { quarn_fvec3_set_x(v, 9); }},
    {"a mat4", [] { return quarn_fmtx4_create_identity(); },
     [](CoreHandle m) { quarn_fmtx4_set_translation(m, 9, 9, 9); }},
    {"a map", [] { return quarn_varmap_create(); },
     [](CoreHandle m) { quarn_varmap_set(m, "k", nullptr); }},
};

}  // namespace
#endif

namespace {

// Every use of a handle: a read and a write of its contents, its type name, its count and a
// retain (a second release: CoreHandlesDeathTest).
struct UseCase {
  const char* what;
  CoreHandle (*make)();
  void (*use)(CoreHandle);
};

[[maybe_unused]] const UseCase kUses[] = {
    {"a vec3 read", [] { return quarn_fvec3_create(1, 2, 3); },
     [](CoreHandle v) { (void)quarn_fvec3_get_y(v); }},
    {"a vec3 written", [] { return quarn_fvec3_create(1, 2, 3); },
     [](CoreHandle v) { quarn_fvec3_set_z(v, 9); }},
    {"a mat4 written", [] { return quarn_fmtx4_create_identity(); },
     [](CoreHandle m) { quarn_fmtx4_set_translation(m, 9, 9, 9); }},
    {"a map read", [] { return quarn_varmap_create(); },
     [](CoreHandle m) { (void)quarn_varmap_size(m); }},
    {"an int decoded", [] { return quarn_encode_int(7); },
     [](CoreHandle v) {
       std::int32_t out = 0;
       (void)quarn_try_decode_int(v, &out);
     }},
    {"a string decoded", [] { return quarn_encode_string("text"); },
     [](CoreHandle v) { (void)quarn_try_decode_string(v); }},
    {"a callback object's id", [] { return quarn_swiftcallback_create(); },
     [](CoreHandle c) { (void)quarn_swiftcallback_get_id(c); }},
    {"a vec3's type name", [] { return quarn_fvec3_create(1, 2, 3); },
     [](CoreHandle v) { (void)quarn_handle_type_name(v); }},
    {"a vec3's count", [] { return quarn_fvec3_create(1, 2, 3); },
     [](CoreHandle v) { (void)quarn_handle_use_count(v); }},
    {"a vec3 retained", [] { return quarn_fvec3_create(1, 2, 3); },
     [](CoreHandle v) { (void)quarn_handle_retain(v); }},
};

// Two ways to a stale handle: released with nothing else holding it (its block waits in the
// quarantine), and released after a map held it (retired: a map reader may still have its
// address).
[[maybe_unused]] CoreHandle releasedAlone(CoreHandle (*make)()) {
  const CoreHandle object = make();
  quarn_handle_release(object);
  return object;
}

[[maybe_unused]] CoreHandle releasedAfterAMapHeldIt(CoreHandle (*make)()) {
  const CoreHandle object = make();
  const CoreHandle map = quarn_varmap_create();
  quarn_varmap_set(map, "k", object);
  quarn_handle_release(map);     // gives the map's reference back
  quarn_handle_release(object);  // the last one
  return object;
}

// What a use after release gives: AddressSanitizer's report of the poisoned memory (of a
// callback object, which is off the pools, of its freed memory), or the core's own, for the
// reference count, which a retired object keeps readable.
[[maybe_unused]] constexpr const char* kReported =
    "use-after-poison|heap-use-after-free|use after release";

}  // namespace

// A retain or a use count reaches only the count, which the core checks itself.
TEST(CorePoolQuarantine, EveryUseOfAStaleHandleIsReportedWhetherOrNotAMapHeldIt) {
#if !defined(QUARN_TEST_ASAN) || !defined(QUARN_POOL_QUARANTINE)
  GTEST_SKIP() << "needs AddressSanitizer and QUARN_POOL_QUARANTINE";
#else
  for (CoreHandle (*stale_handle)(CoreHandle (*)()) : {releasedAlone, releasedAfterAMapHeldIt}) {
    SCOPED_TRACE(stale_handle == releasedAlone ? "released alone" : "released after a map");
    for (const UseCase& use : kUses) {
      SCOPED_TRACE(use.what);
      const CoreHandle stale = stale_handle(use.make);
      EXPECT_DEATH(use.use(stale), kReported);
    }
  }
#endif
}

// Map readers may read a value that a replacement retires under them: its count (a get, which
// finds it at zero and reads again) and its kind and callback id (an invocation). None of that
// is a use after release.
TEST(CorePoolQuarantine, MapReadersThatMeetARetiredValueAreNotReported) {
  const CoreHandle map = quarn_varmap_create();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const CoreHandle vector = quarn_fvec3_create(1, 2, 3);
      const CoreHandle callback = quarn_swiftcallback_create();
      quarn_varmap_set(map, "v", vector);
      quarn_varmap_set(map, "c", callback);
      quarn_handle_release(vector);
      quarn_handle_release(callback);
    }
  });
  std::vector<std::thread> readers;
  std::atomic<long> reads{0};
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (const CoreHandle value = quarn_varmap_get(map, "v")) quarn_handle_release(value);
        if (const CoreHandle value = quarn_varmap_get(map, "c")) quarn_handle_release(value);
        quarn_varmap_invoke_callback(map, "c");  // no entry point: an error once found
        quarn_varmap_invoke_callback(map, "v");  // not a callback: an error
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.store(true);
  writer.join();
  for (std::thread& reader : readers) reader.join();
  quarn_handle_release(map);
  EXPECT_GT(reads.load(), 0);
}

TEST(CorePoolQuarantine, AStaleHandleIsReportedAfterLaterObjectsOfItsSize) {
#if !defined(QUARN_TEST_ASAN) || !defined(QUARN_POOL_QUARANTINE)
  GTEST_SKIP() << "needs AddressSanitizer and QUARN_POOL_QUARANTINE (without the quarantine "
                  "the next object of the size takes the block)";
#else
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    const CoreHandle stale = kind.make();
    quarn_handle_release(stale);
    std::vector<CoreHandle> later(1000);  // more than a thread's free list holds
    for (CoreHandle& handle : later) handle = kind.make();
    EXPECT_DEATH(kind.write(stale), "use-after-poison");
    for (CoreHandle handle : later) quarn_handle_release(handle);
  }
#endif
}

TEST(CorePoolQuarantine, AReleasedBlockComesBackOnceTheQuarantineIsFull) {
#ifndef QUARN_POOL_QUARANTINE
  GTEST_SKIP() << "needs QUARN_POOL_QUARANTINE";
#else
  for (const KindCase& kind : kKinds) {
    SCOPED_TRACE(kind.what);
    const CoreHandle stale = kind.make();
    quarn_handle_release(stale);
    // Every block is a cache line or more, so this many frees push it out.
    const std::size_t frees = quarn::pool_quarantine::kBytes / 64 + 1;
    bool back = false;
    for (std::size_t i = 0; i < frees && !back; ++i) {
      const CoreHandle handle = kind.make();
      back = handle == stale;
      quarn_handle_release(handle);
    }
    EXPECT_TRUE(back) << "the quarantine is bounded";
  }
#endif
}
