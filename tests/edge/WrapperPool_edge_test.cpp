// SPDX-License-Identifier: MIT
// The pooled wrapper blocks under AddressSanitizer: the pool is on there too, and a block
// that waits on a free list, or in the quarantine of a build with QUARN_POOL_QUARANTINE, is
// poisoned, so touching a dropped wrapper is still reported.

#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include "Sanitizers.hpp"
#include "WrapperAllocator.hpp"
#ifdef QUARN_POOL_QUARANTINE
#include "PoolQuarantine.hpp"
#endif

#include <cstddef>
#include <memory>
#include <vector>

namespace {

// Whether the pool hands `block` out again for a new vec3: at once, or with the quarantine
// once the blocks freed after it have pushed it out.
[[maybe_unused]] bool handedOutAgain(const quarn::vec3* block) {
#ifdef QUARN_POOL_QUARANTINE
  const std::size_t frees = quarn::pool_quarantine::kBytes / quarn::detail::wrapper_pool::kGranule;
#else
  const std::size_t frees = 0;
#endif
  for (std::size_t i = 0; i <= frees; ++i) {
    if (quarn::vec3::create(4, 5, 6).get() == block) return true;
  }
  return false;
}

[[maybe_unused]] void touch(const quarn::vec3* wrapper) {
  volatile CoreHandle read = wrapper->cppHandle();
  (void)read;
}

}  // namespace

TEST(WrapperPoolEdge, ADroppedPooledWrapperIsReportedWhenTouchedAndItsBlockIsReused) {
#ifndef QUARN_TEST_ASAN
  GTEST_SKIP() << "needs AddressSanitizer to see the poisoned block";
#else
  auto first = quarn::vec3::create(1, 2, 3);
  const quarn::vec3* const stale = first.get();
  first.reset();  // the block goes onto this thread's list, or into its quarantine
  EXPECT_DEATH(touch(stale), "use-after-poison");
  EXPECT_TRUE(handedOutAgain(stale)) << "the pool hands the same block out again";
#endif
}

TEST(WrapperPoolEdge, ADroppedPooledWrapperIsReportedAfterLaterWrappersOfItsSize) {
#if !defined(QUARN_TEST_ASAN) || !defined(QUARN_POOL_QUARANTINE)
  GTEST_SKIP() << "needs AddressSanitizer and QUARN_POOL_QUARANTINE (without the quarantine "
                  "the next wrapper of the size takes the block)";
#else
  auto first = quarn::vec3::create(1, 2, 3);
  const quarn::vec3* const stale = first.get();
  first.reset();
  std::vector<std::shared_ptr<quarn::vec3>> later(2 *
                                                  quarn::detail::wrapper_pool::kMaxBlocksPerList);
  for (auto& wrapper : later) wrapper = quarn::vec3::create(4, 5, 6);
  EXPECT_DEATH(touch(stale), "use-after-poison");
#endif
}
