// SPDX-License-Identifier: MIT
// The free lists both pools keep per thread (FreeLists: the binding's wrapper blocks, our
// core's cache-line blocks), and how a block that is not in use is hidden from the program:
// poisoned for AddressSanitizer, no-access for valgrind's memcheck (in builds without NDEBUG,
// where the client requests cost nothing that is measured). A free block is touched only
// through push() and pop(), so a use after free of it is reported.
//
// A free block is linked through its first word, which stays addressable: the leak checkers
// follow no pointer in hidden memory, and a thread still running at exit has not drained its
// lists. No use of a stale handle reads that word first (a core object's own link, a wrapper
// block's vtable pointer).
#pragma once

#include "ThreadExitService.hpp"

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(QUARN_ALLOC_FAIL)
#include "AllocFail.hpp"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QUARN_INTERNAL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_INTERNAL_ASAN 1
#endif
#endif
#if defined(QUARN_INTERNAL_ASAN)
#include <sanitizer/asan_interface.h>
#elif (!defined(NDEBUG) || defined(QUARN_POOL_QUARANTINE)) && __has_include(<valgrind/memcheck.h>)
#define QUARN_INTERNAL_VALGRIND 1
#include <valgrind/memcheck.h>
#endif
// Whether hide() hides anything in this build.
#if defined(QUARN_INTERNAL_ASAN) || defined(QUARN_INTERNAL_VALGRIND)
#define QUARN_INTERNAL_HIDES 1
#endif

namespace quarn::internal {

// Not to be touched by the program until revealed.
inline void hide(void* block, std::size_t bytes) noexcept {
#if defined(QUARN_INTERNAL_ASAN)
  ASAN_POISON_MEMORY_REGION(block, bytes);
#elif defined(QUARN_INTERNAL_VALGRIND)
  VALGRIND_MAKE_MEM_NOACCESS(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

// Readable again, contents kept: for the list's or the quarantine's own header.
inline void reveal(void* block, std::size_t bytes) noexcept {
#if defined(QUARN_INTERNAL_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#elif defined(QUARN_INTERNAL_VALGRIND)
  VALGRIND_MAKE_MEM_DEFINED(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

// Usable as fresh memory: what it held is garbage to the next owner.
inline void make_fresh(void* block, std::size_t bytes) noexcept {
#if defined(QUARN_INTERNAL_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#elif defined(QUARN_INTERNAL_VALGRIND)
  VALGRIND_MAKE_MEM_UNDEFINED(block, bytes);
#else
  (void)block;
  (void)bytes;
#endif
}

// A block on a free list: linked through its first word, which stays addressable.
struct FreeBlock {
  FreeBlock* next;
};

// `block` (`bytes` long) goes on the list headed by `head`, hidden but for its link.
inline void push(FreeBlock*& head, void* block, std::size_t bytes) noexcept {
  head = ::new (block) FreeBlock{head};
  hide(static_cast<unsigned char*>(block) + sizeof(FreeBlock), bytes - sizeof(FreeBlock));
}

// The first block of a non-empty list, as fresh memory.
inline void* pop(FreeBlock*& head, std::size_t bytes) noexcept {
  FreeBlock* block = head;
  head = block->next;
  block->~FreeBlock();
  make_fresh(block, bytes);
  return block;
}

// A thread's free blocks: a list per size class, each of at most MaxBlocks blocks, of
// BytesOf(class) bytes, kept while `state` is Active (the pool's record of its library's
// thread-exit service, whose exit step drains them). The pool picks the class of a size.
// Trivially destructible, for a constinit thread_local.
template <std::size_t Classes, std::uint16_t MaxBlocks, std::size_t (*BytesOf)(std::size_t)>
struct FreeLists {
  FreeBlock* heads[Classes] = {};
  std::uint16_t counts[Classes] = {};
  RecordState state;

  // How many blocks a list keeps: none in the allocation-failure test's mode where every
  // block is an allocation, and so a failure point, of its own.
  static std::uint16_t limit() noexcept {
#if defined(QUARN_ALLOC_FAIL)
    if (quarn_allocfail_pools_keep_no_block() != 0) return 0;
#endif
    return MaxBlocks;
  }

  // A block of class `c` as fresh memory; null when its list is empty.
  void* take(std::size_t c) noexcept {
    if (heads[c] == nullptr) return nullptr;
    --counts[c];
    return pop(heads[c], BytesOf(c));
  }

  // False when the lists are not in use, or the list of class `c` is full.
  bool keep(void* block, std::size_t c) noexcept {
    if (!state.active() || counts[c] >= limit()) return false;
    push(heads[c], block, BytesOf(c));
    ++counts[c];
    return true;
  }

  // Hands every block to `release`, as fresh memory.
  template <class Release>
  void drain(Release release) noexcept {
    for (std::size_t c = 0; c < Classes; ++c) {
      while (void* block = take(c)) release(block);
    }
  }
};

// Reads what may be hidden, unreported: for a map reader's reads of a value retired under it,
// which are legitimate. Any other read of hidden memory is a use after release.
#if defined(QUARN_INTERNAL_ASAN)
#define QUARN_INTERNAL_UNCHECKED __attribute__((no_sanitize("address"), noinline))
#else
#define QUARN_INTERNAL_UNCHECKED
#endif

template <class T>
QUARN_INTERNAL_UNCHECKED T read_unchecked(const T& place) noexcept {
#if defined(QUARN_INTERNAL_VALGRIND)
  VALGRIND_DISABLE_ERROR_REPORTING;
  T value = place;
  VALGRIND_ENABLE_ERROR_REPORTING;
  return value;
#else
  return place;
#endif
}

}  // namespace quarn::internal
