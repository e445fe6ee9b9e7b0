// SPDX-License-Identifier: MIT
#pragma once

// The allocator of every wrapper (LibraryAccess::wrap): one block per wrapper, holding the
// shared_ptr control block and the object together, taken from a small per-thread free list
// of blocks of the same size class. Wrappers are made and dropped at a high rate (every
// vector a math operation yields, every object a map lookup yields), and a list pop is a
// fraction of the cost of a general-purpose allocation.
//
// - Each thread keeps one list per 16-byte size class up to kMaxPooledSize, each capped at
//   kMaxBlocksPerList; a block that does not fit goes back to ::operator delete. A block
//   freed on another thread than the one that allocated it joins the freeing thread's list.
// - Every block comes from ::operator new and may go back to ::operator delete from any
//   thread, so nothing is tied to the thread that allocated it.
// - The lists are drained when their thread exits (ThreadExit.hpp). Blocks freed during or
//   after that (by later thread-exit work) go straight to ::operator delete: the thread's
//   state flag is trivially destructible and stays readable throughout.
// - The same lists run under AddressSanitizer and valgrind: a block is poisoned while it sits
//   on a list (ASan's manual poisoning; memcheck's client requests in builds without NDEBUG),
//   so a use after free of a pooled wrapper is still reported (all but the first word, which
//   links it: the control block's vtable pointer, read only after the counts). With
//   QUARN_POOL_QUARANTINE a freed block first waits in the thread's quarantine
//   (PoolQuarantine.hpp), so it is still reported after later wrappers of its size; the
//   quarantine drains with the lists.

#include "FreeList.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(QUARN_POOL_QUARANTINE)
#include "PoolQuarantine.hpp"
#endif

namespace quarn::detail {

namespace wrapper_pool {

inline constexpr std::size_t kGranule = 16;
inline constexpr std::size_t kMaxPooledSize = 128;
inline constexpr std::size_t kClasses = kMaxPooledSize / kGranule;
inline constexpr std::uint16_t kMaxBlocksPerList = 64;

constexpr std::size_t classOf(std::size_t size) noexcept { return (size - 1) / kGranule; }
constexpr std::size_t classBytes(std::size_t c) noexcept { return (c + 1) * kGranule; }
constexpr std::size_t blockSize(std::size_t size) noexcept { return classBytes(classOf(size)); }

using ThreadLists = internal::FreeLists<kClasses, kMaxBlocksPerList, classBytes>;

// Initial-exec: one %fs-relative access, no call. Trivially destructible on purpose.
[[gnu::tls_model("initial-exec")]] inline thread_local constinit ThreadLists lists;

// The thread's first free: makes its lists usable, arranges their drain at thread exit, and
// keeps `block` as their first block (or frees it, when the drain cannot be arranged).
void keepFirst(void* block, std::size_t size) noexcept;

inline void* allocate(std::size_t size) {
  if (size <= kMaxPooledSize) {
    if (void* block = lists.take(classOf(size))) return block;
    return ::operator new(blockSize(size));
  }
  return ::operator new(size);
}

#if defined(QUARN_POOL_QUARANTINE)
// A pooled block freed while the thread's lists are usable; it reaches them through the
// quarantine.
void quarantine(void* block, std::size_t size) noexcept;
// How many blocks wait in the thread's quarantine.
std::size_t quarantinedBlocks() noexcept;
#endif

// The free path behind the quarantine: onto the thread's list, or to ::operator delete.
inline void recycle(void* block, std::size_t size) noexcept {
  if (size <= kMaxPooledSize) {
    if (lists.keep(block, classOf(size))) [[likely]] {
      return;
    }
    if (lists.state.unused() && ThreadLists::limit() != 0) {
      keepFirst(block, size);
      return;
    }
  }
  ::operator delete(block);
}

inline void deallocate(void* block, std::size_t size) noexcept {
#if defined(QUARN_POOL_QUARANTINE)
  if (size <= kMaxPooledSize && !lists.state.exited()) {
    quarantine(block, size);
    return;
  }
#endif
  recycle(block, size);
}

}  // namespace wrapper_pool

/// The allocator LibraryAccess::wrap hands std::allocate_shared. Stateless.
template <class T>
struct WrapperAllocator {
  using value_type = T;

  WrapperAllocator() noexcept = default;
  template <class U>
  WrapperAllocator(const WrapperAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "wrapper blocks have the default new alignment");
    return static_cast<T*>(wrapper_pool::allocate(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    wrapper_pool::deallocate(block, n * sizeof(T));
  }

  template <class U>
  friend bool operator==(const WrapperAllocator&, const WrapperAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace quarn::detail
