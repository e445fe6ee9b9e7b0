// SPDX-License-Identifier: MIT
// The free-list shape both pools share (the binding's wrapper blocks, our core's cache-line
// blocks), and how a block that is not in use is hidden from the program: poisoned for
// AddressSanitizer, no-access for valgrind's memcheck (in builds without NDEBUG, where the
// client requests cost nothing that is measured). A free block is linked through its first
// word and touched only through push() and pop(), so a use after free of it is reported.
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

struct FreeBlock {
  FreeBlock* next;
};

// `block` (`bytes` long) goes on the list headed by `head`, hidden.
inline void push(FreeBlock*& head, void* block, std::size_t bytes) noexcept {
  head = ::new (block) FreeBlock{head};
  hide(block, bytes);
}

// The first block of a non-empty list, as fresh memory.
inline void* pop(FreeBlock*& head, std::size_t bytes) noexcept {
  FreeBlock* block = head;
  reveal(block, sizeof(FreeBlock));
  head = block->next;
  block->~FreeBlock();
  make_fresh(block, bytes);
  return block;
}

}  // namespace quarn::internal
