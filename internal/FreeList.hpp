// SPDX-License-Identifier: MIT
// The free-list shape both pools share (the binding's wrapper blocks, our core's cache-line
// blocks), and how a block that is not in use is hidden from the program: poisoned for
// AddressSanitizer, no-access for valgrind's memcheck (in builds without NDEBUG, where the
// client requests cost nothing that is measured). A free block is touched only through push()
// and pop(), so a use after free of it is reported.
//
// A free block is linked through its first word, which stays addressable: the leak checkers
// follow no pointer in hidden memory, and a thread still running at exit has not drained its
// lists. No use of a stale handle reads that word first (a core object's own link, a wrapper
// block's vtable pointer).
#pragma once

#include <cstddef>
#include <new>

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
