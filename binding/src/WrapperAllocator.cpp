// SPDX-License-Identifier: MIT
#include "WrapperAllocator.hpp"

namespace quarn::detail {

void wrapper_pool::keepFirst(void* block, std::size_t size) noexcept {
  if (!thread_exit::enroll(thread_exit::Record::WrapperPool)) {
    lists.state = thread_exit::State::Exited;
    ::operator delete(block);
    return;
  }
  lists.state = thread_exit::State::Active;
  const std::size_t c = classOf(size);
  lists.heads[c] = pushFree(block, lists.heads[c], blockSize(size));
  ++lists.counts[c];
}

// Gives every kept block back; from then on frees bypass the lists.
void thread_exit::exitWrapperPool() noexcept {
  using namespace wrapper_pool;
  lists.state = State::Exited;
  for (std::size_t c = 0; c < kClasses; ++c) {
    while (FreeBlock* block = lists.heads[c]) {
      ::operator delete(popFree(block, lists.heads[c], (c + 1) * kGranule));
    }
    lists.counts[c] = 0;
  }
}

}  // namespace quarn::detail
