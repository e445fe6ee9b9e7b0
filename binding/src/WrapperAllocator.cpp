// SPDX-License-Identifier: MIT
#include "WrapperAllocator.hpp"

#include "ThreadExit.hpp"

namespace quarn::detail {

namespace wrapper_pool {
namespace {

#if defined(QUARN_POOL_QUARANTINE)
// Reached only off the fast paths, so no initial-exec: that model's address computation, as
// the linker relaxes it in a program, defeats UBSan's null check of `this`.
constinit thread_local pool_quarantine::Quarantine quarantined;
#endif

// Once per thread: makes the lists usable and arranges their drain at thread exit. False
// when that cannot be arranged: the lists are not used at all.
bool activate() noexcept {
  return thread_exit::Service::first_use(thread_exit::Record::WrapperPool, lists.state,
                                         [] { return true; });
}

}  // namespace

#if defined(QUARN_POOL_QUARANTINE)
void quarantine(void* block, std::size_t size) noexcept {
  if (lists.state.unused() && !activate()) {
    ::operator delete(block);
    return;
  }
  quarantined.admit(block, blockSize(size), recycle);
}

std::size_t quarantinedBlocks() noexcept { return quarantined.blocks(); }
#endif

void keepFirst(void* block, std::size_t size) noexcept {
  if (!activate() || !lists.keep(block, classOf(size))) ::operator delete(block);
}

}  // namespace wrapper_pool

// Gives every kept block back; frees bypass the lists from now on.
void thread_exit::exitWrapperPool() noexcept {
  using namespace wrapper_pool;
#if defined(QUARN_POOL_QUARANTINE)
  quarantined.drain(recycle);
#endif
  lists.drain([](void* block) noexcept { ::operator delete(block); });
}

}  // namespace quarn::detail
