// SPDX-License-Identifier: MIT
#include "LinePool.hpp"

#include <cstdlib>
#include <new>

namespace quarn::core::line_pool {
namespace {

// Gives the thread's blocks back to the system when it exits.
struct ReturnAtThreadExit {
  ~ReturnAtThreadExit() {
    for (std::size_t c = 0; c < kMaxLines; ++c) {
      while (lists.heads[c] != nullptr) std::free(pop(lists.heads[c], c));
      lists.counts[c] = 0;
    }
    lists.state = ThreadLists::Exited;
  }
};

void activate() noexcept {
  // Once per thread, off the fast paths, so that they need no thread_local guard.
  static thread_local ReturnAtThreadExit hook;
  (void)hook;
  lists.state = ThreadLists::Active;
}

}  // namespace

void* allocate_slow(std::size_t size) noexcept {
  if (size > kLine * kMaxLines) return ::operator new(size, std::align_val_t{kLine}, std::nothrow);
  if (lists.state == ThreadLists::Unused) activate();
  return std::aligned_alloc(kLine, (classOf(size) + 1) * kLine);
}

void free_slow(void* block, std::size_t size) noexcept {
  if (size > kLine * kMaxLines) {
    ::operator delete(block, std::align_val_t{kLine});
    return;
  }
  const std::size_t c = classOf(size);
  if (lists.state == ThreadLists::Unused) {
    activate();
    push(lists.heads[c], block, c);
    ++lists.counts[c];
    return;
  }
  std::free(block);
}

}  // namespace quarn::core::line_pool
