// SPDX-License-Identifier: MIT
// The pooled wrapper blocks under AddressSanitizer: the pool is on there too, and a block
// that waits on a free list is poisoned, so touching a dropped wrapper is still reported.

#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include "Sanitizers.hpp"

TEST(WrapperPoolEdge, ADroppedPooledWrapperIsReportedWhenTouchedAndItsBlockIsReused) {
#ifndef QUARN_TEST_ASAN
  GTEST_SKIP() << "needs AddressSanitizer to see the poisoned block";
#else
  auto first = quarn::vec3::create(1, 2, 3);
  const quarn::vec3* const stale = first.get();
  first.reset();  // the block goes onto this thread's list
  EXPECT_DEATH(
      {
        volatile CoreHandle read = stale->cppHandle();
        (void)read;
      },
      "use-after-poison");
  auto second = quarn::vec3::create(4, 5, 6);
  EXPECT_EQ(second.get(), stale) << "the pool hands the same block out again";
#endif
}
