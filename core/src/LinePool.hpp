// SPDX-License-Identifier: MIT
// Memory for the core's objects, in whole cache lines but for the smallest. Threads write the
// objects they use (reference counts, components, a map's state); two objects that share a line
// would make unrelated threads contend for it, which a general-purpose allocator does not prevent
// (it hands a thread chunks that another thread freed, next to that thread's own).
//
// - Blocks of 1 to kMaxLines lines, 64-byte aligned, each its own aligned allocation, so
//   that a freed block can go back to the system; larger requests go to the aligned
//   ::operator new. Objects of at most kCompact bytes (numbers, callback objects, the
//   shortest strings) take a compact block instead, the system allocator's smallest chunk
//   (32 bytes, two to a line): a map holds one for every number it stores, where a line each
//   would be most of an entry's memory. The cost: readers on two threads that take
//   neighbouring values contend for the line their counts share.
// - Each thread keeps a short free list per size (no lock, at most kMaxBlocksPerList blocks);
//   a free that the list cannot keep goes back to the system. A block freed on another thread
//   joins the freeing thread's list.
// - The thread's lists are trivially destructible and given back to the system at thread exit
//   (ThreadExit.hpp); after that, the thread's frees and allocations go to the system directly.
// - A block is poisoned for AddressSanitizer while it is free, so use after free is reported,
//   all but its first word, which links it (FreeList.hpp): where every object keeps its own
//   link (quarn_core_object::next), which no use of a handle reads. With QUARN_POOL_QUARANTINE
//   a freed block first waits in the thread's quarantine (PoolQuarantine.hpp), so it is still
//   reported after later objects of its size; the quarantine drains into the lists at thread
//   exit.
#pragma once

#include "FreeList.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(QUARN_POOL_QUARANTINE)
#include "PoolQuarantine.hpp"
#endif

namespace quarn::core::line_pool {

inline constexpr std::size_t kLine = 64;
inline constexpr std::size_t kMaxLines = 4;
inline constexpr std::size_t kCompact = 24;
// The line classes, 0 to kMaxLines - 1 lines, then the compact one.
inline constexpr std::size_t kCompactClass = kMaxLines;
inline constexpr std::size_t kClasses = kMaxLines + 1;
// Above a writer's batch of freed items (Hazard.hpp) with up to 18 threads holding hazard
// records, so that a batch stays in the cache.
inline constexpr std::uint16_t kMaxBlocksPerList = 1024;

constexpr std::size_t class_of(std::size_t size) noexcept {
  return size <= kCompact ? kCompactClass : (size - 1) / kLine;
}
constexpr std::size_t class_bytes(std::size_t c) noexcept {
  return c == kCompactClass ? kCompact : (c + 1) * kLine;
}

using ThreadLists = internal::FreeLists<kClasses, kMaxBlocksPerList, class_bytes>;

[[gnu::tls_model("initial-exec")]] inline thread_local constinit ThreadLists lists;

// The slow paths: a block from the system, a free that the thread's list cannot keep, and
// blocks too large for the lists. Null when out of memory.
void* allocate_slow(std::size_t size) noexcept;
void free_slow(void* block, std::size_t size) noexcept;

inline void* allocate(std::size_t size) noexcept {
  if (size <= kLine * kMaxLines) [[likely]] {
    if (void* block = lists.take(class_of(size))) [[likely]] {
      return block;
    }
  }
  return allocate_slow(size);
}

#if defined(QUARN_POOL_QUARANTINE)
// A block of the lists' sizes freed before the thread's exit; it reaches them through the
// quarantine.
void quarantine(void* block, std::size_t size) noexcept;
#endif

// The free path behind the quarantine.
inline void recycle(void* block, std::size_t size) noexcept {
  if (size <= kLine * kMaxLines) [[likely]] {
    if (lists.keep(block, class_of(size))) [[likely]] {
      return;
    }
  }
  free_slow(block, size);
}

inline void free(void* block, std::size_t size) noexcept {
#if defined(QUARN_POOL_QUARANTINE)
  if (size <= kLine * kMaxLines && !lists.state.exited()) {
    quarantine(block, size);
    return;
  }
#endif
  recycle(block, size);
}

}  // namespace quarn::core::line_pool
