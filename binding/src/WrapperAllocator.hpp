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
// - The lists are drained when their thread exits. Blocks freed during or after that (by
//   later thread-exit work, or static destructors after main's thread_locals are gone) go
//   straight to ::operator delete: the thread's state flag is trivially destructible and
//   stays readable throughout.
// - Under AddressSanitizer every block goes straight to ::operator new and ::operator delete,
//   so that a use after free is still reported.

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUARN_WRAPPER_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_WRAPPER_POOL 0
#endif
#endif
#ifndef QUARN_WRAPPER_POOL
#define QUARN_WRAPPER_POOL 1
#endif

namespace quarn::detail {

namespace wrapper_pool {

inline constexpr std::size_t kGranule = 16;
inline constexpr std::size_t kMaxPooledSize = 128;
inline constexpr std::size_t kClasses = kMaxPooledSize / kGranule;
inline constexpr std::uint16_t kMaxBlocksPerList = 64;

struct FreeBlock {
  FreeBlock* next;
};

struct ThreadLists {
  FreeBlock* heads[kClasses] = {};
  std::uint16_t counts[kClasses] = {};
  enum : std::uint8_t { Unused, Active, Exited } state = Unused;
};

#if QUARN_WRAPPER_POOL
// Initial-exec: one %fs-relative access, no call. Trivially destructible on purpose.
[[gnu::tls_model("initial-exec")]] inline thread_local constinit ThreadLists lists;
#endif

constexpr std::size_t classOf(std::size_t size) noexcept { return (size - 1) / kGranule; }
constexpr std::size_t blockSize(std::size_t size) noexcept {
  return (classOf(size) + 1) * kGranule;
}

// The thread's first free: makes its lists usable, arranges their drain at thread exit, and
// keeps `block` as their first block.
void keepFirst(void* block, std::size_t size) noexcept;

inline void* allocate(std::size_t size) {
#if QUARN_WRAPPER_POOL
  if (size <= kMaxPooledSize) {
    const std::size_t c = classOf(size);
    if (FreeBlock* block = lists.heads[c]) {
      lists.heads[c] = block->next;
      --lists.counts[c];
      block->~FreeBlock();
      return block;
    }
    return ::operator new(blockSize(size));
  }
#endif
  return ::operator new(size);
}

inline void deallocate(void* block, std::size_t size) noexcept {
#if QUARN_WRAPPER_POOL
  if (size <= kMaxPooledSize) {
    const std::size_t c = classOf(size);
    if (lists.state == ThreadLists::Active && lists.counts[c] < kMaxBlocksPerList) [[likely]] {
      lists.heads[c] = ::new (block) FreeBlock{lists.heads[c]};
      ++lists.counts[c];
      return;
    }
    if (lists.state == ThreadLists::Unused) {
      keepFirst(block, size);
      return;
    }
  }
#else
  (void)size;
#endif
  ::operator delete(block);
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
