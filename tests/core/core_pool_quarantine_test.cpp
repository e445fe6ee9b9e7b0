// SPDX-License-Identifier: MIT
// Released objects under AddressSanitizer in a build with QUARN_POOL_QUARANTINE: a freed block
// waits, poisoned, while later objects of its size are made, so a stale handle is still
// reported; and it comes back to the pool once enough was freed after it.
#include "Sanitizers.hpp"
#include "quarn_core.h"

#include <gtest/gtest.h>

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
