// SPDX-License-Identifier: MIT
#include "WrapperAllocator.hpp"

namespace quarn::detail::wrapper_pool {

namespace {

// Gives every kept block back when its thread exits; from then on frees bypass the lists.
struct DrainAtThreadExit {
  ~DrainAtThreadExit() {
    lists.state = ThreadLists::Exited;
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* block = lists.heads[c]) {
        ::operator delete(popFree(block, lists.heads[c], (c + 1) * kGranule));
      }
      lists.counts[c] = 0;
    }
  }
};

}  // namespace

void keepFirst(void* block, std::size_t size) noexcept {
  // Once per thread: the drain object is made here, not on the fast paths, so that they need
  // no thread_local guard.
  static thread_local DrainAtThreadExit drain;
  (void)drain;
  lists.state = ThreadLists::Active;
  const std::size_t c = classOf(size);
  lists.heads[c] = pushFree(block, lists.heads[c], blockSize(size));
  ++lists.counts[c];
}

}  // namespace quarn::detail::wrapper_pool
