// SPDX-License-Identifier: MIT
// The per-thread free lists behind every wrapper allocation: blocks are reused by size class,
// a list never grows past its cap, a block freed on another thread joins that thread's list,
// and a thread's exit gives its blocks back (frees after that bypass the lists). In a build
// with QUARN_POOL_QUARANTINE a freed block waits in the thread's quarantine before it reaches
// a list: it counts as kept there too.
#include "WrapperAllocator.hpp"

#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace pool = quarn::detail::wrapper_pool;

namespace {

// The lists' own path: in a quarantine build a free reaches them only much later.
#ifdef QUARN_POOL_QUARANTINE
constexpr auto freeToList = pool::recycle;
#else
constexpr auto freeToList = pool::deallocate;
#endif

std::size_t listLength(std::size_t size) { return pool::lists.counts[pool::classOf(size)]; }
std::size_t blocksKept() {
  std::size_t total = 0;
  for (std::size_t c = 0; c < pool::kClasses; ++c) total += pool::lists.counts[c];
#ifdef QUARN_POOL_QUARANTINE
  total += pool::quarantinedBlocks();
#endif
  return total;
}

}  // namespace

TEST(WrapperAllocator, ReusesBlocksBySizeClassUpToTheCap) {
  void* block = pool::allocate(40);
  freeToList(block, 40);
  EXPECT_EQ(pool::allocate(48), block) << "40 and 48 bytes share a class";
  void* other = pool::allocate(64);
  EXPECT_NE(other, block);
  freeToList(other, 64);
  freeToList(block, 40);

  std::vector<void*> blocks;
  for (int i = 0; i < pool::kMaxBlocksPerList + 10; ++i) blocks.push_back(pool::allocate(24));
  for (void* b : blocks) freeToList(b, 24);
  EXPECT_EQ(listLength(24), pool::kMaxBlocksPerList);

  // Too large for a list: straight to the global allocator, never kept.
  void* large = pool::allocate(pool::kMaxPooledSize + 1);
  freeToList(large, pool::kMaxPooledSize + 1);
  EXPECT_EQ(listLength(pool::kMaxPooledSize), 0u);
}

TEST(WrapperAllocator, BlockFreedOnAnotherThreadJoinsThatThreadsList) {
  auto wrapper = quarn::vec3::create(1, 2, 3);
  const std::size_t keptHere = blocksKept();
  std::size_t keptThere = 0;
  std::thread([&] {
    wrapper.reset();  // the last reference goes on this thread
    keptThere = blocksKept();
  }).join();
  EXPECT_EQ(keptThere, 1u);
  EXPECT_EQ(blocksKept(), keptHere);
}

// Run under valgrind or LeakSanitizer this also shows that exiting threads leave no block.
TEST(WrapperAllocator, WrappersDroppedDuringAndAfterThreadExitAreFreed) {
  const auto baseline = quarn_debug_live_object_count();
  struct DropAtThreadExit {
    std::shared_ptr<quarn::vec3> wrapper;
  };
  std::thread([] {
    // Made before the thread's first free, so destroyed after its lists were drained.
    thread_local DropAtThreadExit late;
    late.wrapper = quarn::vec3::create(1, 2, 3);
    for (int i = 0; i < 100; ++i) (void)quarn::vec3::create(4, 5, 6);
    EXPECT_GT(blocksKept(), 0u);
  }).join();
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}
