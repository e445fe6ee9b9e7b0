// SPDX-License-Identifier: MIT
#include "WrapperAllocator.hpp"

namespace quarn::detail::wrapper_pool {

namespace {

#if defined(QUARN_POOL_QUARANTINE)
// Reached only off the fast paths, so no initial-exec: that model's address computation, as
// the linker relaxes it in a program, defeats UBSan's null check of `this`.
constinit thread_local pool_quarantine::Quarantine quarantined;
#endif

// Gives every kept block back when its thread exits; from then on frees bypass the lists.
struct DrainAtThreadExit {
  ~DrainAtThreadExit() {
    lists.state = ThreadLists::Exited;
#if defined(QUARN_POOL_QUARANTINE)
    quarantined.drain(recycle);
#endif
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* block = lists.heads[c]) {
        ::operator delete(popFree(block, lists.heads[c], (c + 1) * kGranule));
      }
      lists.counts[c] = 0;
    }
  }
};

// Once per thread: the drain object is made here, not on the fast paths, so that they need
// no thread_local guard.
void activate() noexcept {
  static thread_local DrainAtThreadExit drain;
  (void)drain;
  lists.state = ThreadLists::Active;
}

}  // namespace

#if defined(QUARN_POOL_QUARANTINE)
void quarantine(void* block, std::size_t size) noexcept {
  if (lists.state == ThreadLists::Unused) activate();
  quarantined.admit(block, blockSize(size), recycle);
}

std::size_t quarantinedBlocks() noexcept { return quarantined.blocks(); }
#endif

void keepFirst(void* block, std::size_t size) noexcept {
  activate();
  const std::size_t c = classOf(size);
  lists.heads[c] = pushFree(block, lists.heads[c], blockSize(size));
  ++lists.counts[c];
}

}  // namespace quarn::detail::wrapper_pool
