// SPDX-License-Identifier: MIT
#include "LinePool.hpp"

#include <cstdlib>
#include <new>

namespace quarn::core::line_pool {
namespace {

#if defined(QUARN_POOL_QUARANTINE)
// Reached only off the fast paths, so no initial-exec: that model's address computation, as
// the linker relaxes it in a program, defeats UBSan's null check of `this`.
constinit thread_local pool_quarantine::Quarantine quarantined;
#endif

// Once per thread, off the fast paths.
void activate() noexcept {
  lists.state = thread_exit::enroll(thread_exit::Record::ObjectLists) ? thread_exit::State::Active
                                                                      : thread_exit::State::Exited;
}

}  // namespace

void* allocate_slow(std::size_t size) noexcept {
  if (size > kLine * kMaxLines) return ::operator new(size, std::align_val_t{kLine}, std::nothrow);
  if (lists.state == thread_exit::State::Unused) activate();
  const std::size_t c = class_of(size);
  // The system allocator aligns to 16, as much as a compact object needs.
  return c == kCompactClass ? std::malloc(kCompact) : std::aligned_alloc(kLine, block_bytes(c));
}

void free_slow(void* block, std::size_t size) noexcept {
  if (size > kLine * kMaxLines) {
    ::operator delete(block, std::align_val_t{kLine});
    return;
  }
  const std::size_t c = class_of(size);
  if (lists.state == thread_exit::State::Unused) activate();
  if (lists.state == thread_exit::State::Active && lists.counts[c] < list_limit()) {
    push_of_class(lists.heads[c], block, c);
    ++lists.counts[c];
    return;
  }
  std::free(block);
}

#if defined(QUARN_POOL_QUARANTINE)
void quarantine(void* block, std::size_t size) noexcept {
  if (lists.state == thread_exit::State::Unused) activate();
  // A first use during the thread's exit steps (a hazard record's last scan, say) cannot
  // enroll: nothing would drain the quarantine.
  if (lists.state != thread_exit::State::Active) {
    recycle(block, size);
    return;
  }
  quarantined.admit(block, block_bytes(class_of(size)), recycle);
}
#endif

}  // namespace quarn::core::line_pool

namespace quarn::core {

// The thread's blocks go back to the system. Nothing here is locked, so nothing is held
// across a fork: the threads a child does not have keep their blocks, unreachable there.
void thread_exit::exit_object_lists() noexcept {
  using namespace line_pool;
#if defined(QUARN_POOL_QUARANTINE)
  quarantined.drain(recycle);
#endif
  for (std::size_t c = 0; c < kClasses; ++c) {
    while (lists.heads[c] != nullptr) std::free(pop_of_class(lists.heads[c], c));
    lists.counts[c] = 0;
  }
  lists.state = State::Exited;
}

}  // namespace quarn::core
