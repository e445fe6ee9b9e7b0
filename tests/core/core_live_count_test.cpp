// SPDX-License-Identifier: MIT
// The live-object count is kept per thread and summed on read; these cases cover the ways a
// per-thread figure could be lost: objects that die on another thread than the one that made
// them, threads that exit, and objects freed during a thread's exit after its share was folded.
#include <quarn_core.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Frees its handle when the thread's thread_local objects are destroyed.
struct ReleaseAtThreadExit {
  CoreHandle handle = nullptr;
  ~ReleaseAtThreadExit() {
    if (handle != nullptr) quarn_handle_release(handle);
  }
};

}  // namespace

TEST(CoreLiveCount, StaysExactAcrossThreadsThatCreateFreeAndExit) {
  const int64_t baseline = quarn_debug_live_object_count();
  constexpr int kThreads = 6;
  constexpr int kPerThread = 500;

  // Made here, freed on other threads; made there, freed here.
  std::vector<CoreHandle> madeHere;
  for (int i = 0; i < kThreads * kPerThread; ++i) madeHere.push_back(quarn_fvec3_create(1, 2, 3));
  std::vector<std::vector<CoreHandle>> madeThere(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        quarn_handle_release(madeHere[t * kPerThread + i]);
        madeThere[t].push_back(quarn_encode_int(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(quarn_debug_live_object_count(), baseline + kThreads * kPerThread);

  for (auto& handles : madeThere)
    for (CoreHandle handle : handles) quarn_handle_release(handle);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

TEST(CoreLiveCount, CountsObjectsFreedAfterTheThreadsShareWasFolded) {
  const int64_t baseline = quarn_debug_live_object_count();
  std::thread([] {
    // Made before the thread's first count, so destroyed after the core's exit hook: the
    // free lands after the thread's share has been folded.
    thread_local ReleaseAtThreadExit late;
    late.handle = quarn_fvec3_create(1, 2, 3);
    // And the other way round: an object the core frees while it still counts per thread.
    quarn_handle_release(quarn_fvec3_create(4, 5, 6));
  }).join();
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);

  // An object made during that late phase is counted too.
  CoreHandle survivor = nullptr;
  std::thread([&survivor] {
    struct MakeAtThreadExit {
      CoreHandle* out;
      ~MakeAtThreadExit() { *out = quarn_fvec3_create(7, 8, 9); }
    };
    thread_local MakeAtThreadExit late{&survivor};
    (void)late;
    quarn_handle_release(quarn_fvec3_create(1, 1, 1));
  }).join();
  ASSERT_NE(survivor, nullptr);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline + 1);
  quarn_handle_release(survivor);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}
