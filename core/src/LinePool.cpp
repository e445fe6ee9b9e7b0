// SPDX-License-Identifier: MIT
#include "LinePool.hpp"

#include "ThreadExit.hpp"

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
  thread_exit::Service::first_use(thread_exit::Record::ObjectLists, lists.state,
                                  [] { return true; });
}

}  // namespace

void* allocate_slow(std::size_t size) noexcept {
  if (size > kLine * kMaxLines) return ::operator new(size, std::align_val_t{kLine}, std::nothrow);
  if (lists.state.unused()) activate();
  const std::size_t c = class_of(size);
  // The system allocator aligns to 16, as much as a compact object needs.
  return c == kCompactClass ? std::malloc(kCompact) : std::aligned_alloc(kLine, class_bytes(c));
}

void free_slow(void* block, std::size_t size) noexcept {
  if (size > kLine * kMaxLines) {
    ::operator delete(block, std::align_val_t{kLine});
    return;
  }
  if (lists.state.unused()) activate();
  if (!lists.keep(block, class_of(size))) std::free(block);
}

#if defined(QUARN_POOL_QUARANTINE)
void quarantine(void* block, std::size_t size) noexcept {
  if (lists.state.unused()) activate();
  // A first use during the thread's exit steps (a hazard record's last scan, say) cannot
  // enroll: nothing would drain the quarantine.
  if (!lists.state.active()) {
    recycle(block, size);
    return;
  }
  quarantined.admit(block, class_bytes(class_of(size)), recycle);
}
#endif

}  // namespace quarn::core::line_pool

namespace quarn::core {

// The thread's blocks go back to the system, and so do its frees from now on. Nothing here is
// locked, so nothing is held across a fork: the threads a child does not have keep their
// blocks, unreachable there.
void thread_exit::exit_object_lists() noexcept {
  using namespace line_pool;
#if defined(QUARN_POOL_QUARANTINE)
  quarantined.drain(recycle);
#endif
  lists.drain([](void* block) noexcept { std::free(block); });
}

}  // namespace quarn::core
