// SPDX-License-Identifier: MIT
// Replacements of the global operator new and delete that count while asked to.
#include "AllocationCounter.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace bench {
namespace {

// Relaxed: the counts are read by the thread that stops counting, after its own work.
std::atomic<bool> counting{false};
// During a count these first two totals only grow, while blocks and heapBytes also fall in
// release(). Freeing blocks made before the count started can therefore take the last two below
// zero.
std::atomic<std::int64_t> calls{0};
std::atomic<std::int64_t> bytes{0};
std::atomic<std::int64_t> blocks{0};
std::atomic<std::int64_t> heapBytes{0};

// What a block takes of the heap: its usable size and malloc's 8-byte chunk header (a
// 16-byte object is a 32-byte chunk).
std::int64_t chunkOf(void* p) noexcept {
  return static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t));
}

// Passes p through unchanged, so an allocation can be wrapped in a single expression. A failed
// allocation (null) is not counted. size is what the caller asked for, before any rounding, while
// heapBytes takes what malloc really gave.
void* counted(void* p, std::size_t size) noexcept {
  if (p != nullptr && counting.load(std::memory_order_relaxed)) [[unlikely]] {
    calls.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    blocks.fetch_add(1, std::memory_order_relaxed);
    heapBytes.fetch_add(chunkOf(p), std::memory_order_relaxed);
  }
  return p;
}

void* allocate(std::size_t size) noexcept {
  // malloc(0) may return null, which operator new would take for a failure and throw. One byte is
  // asked for instead, but the count still records the 0 bytes requested.
  return counted(std::malloc(size != 0 ? size : 1), size);
}

// Rounds the size up for the allocation alone: 20 bytes at alignment 16 become (20 + 15) / 16 * 16
// = 32, while 20 are added to bytes.
void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment.
  return counted(std::aligned_alloc(align, (size + align - 1) / align * align), size);
}

void release(void* p) noexcept {
  // Deleting null is legal and must leave the totals alone; without the test it would take off one
  // block and a header's worth of bytes.
  if (p != nullptr && counting.load(std::memory_order_relaxed)) [[unlikely]] {
    blocks.fetch_sub(1, std::memory_order_relaxed);
    // The size has to be read before free(), since p may not be looked at afterwards.
    heapBytes.fetch_sub(chunkOf(p), std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

// The totals are cleared before the flag goes up, so that nothing this thread allocates once
// counting is on gets wiped. There is one set of totals for the process: a second start discards
// the first count, so counts cannot nest.
void startCountingAllocations() noexcept {
  calls.store(0, std::memory_order_relaxed);
  bytes.store(0, std::memory_order_relaxed);
  blocks.store(0, std::memory_order_relaxed);
  heapBytes.store(0, std::memory_order_relaxed);
  counting.store(true, std::memory_order_relaxed);
}

AllocationCount stopCountingAllocations() noexcept {
  // The flag goes down first, so this thread's later allocations stay out of the result. The
  // totals themselves stay as they are until the next start.
  counting.store(false, std::memory_order_relaxed);
  return {calls.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed),
          blocks.load(std::memory_order_relaxed), heapBytes.load(std::memory_order_relaxed)};
}

// Divides as double to keep fractions: 3 calls with per = 2 print as 1.500. The two names are
// written unescaped, so they must not contain quotes or backslashes.
void printAllocations(const char* what, const char* side, const AllocationCount& count, int per) {
  std::printf("{\"what\": \"%s\", \"side\": \"%s\", \"allocations\": %.3f, \"bytes\": %.1f}\n",
              what, side, static_cast<double>(count.calls) / per,
              static_cast<double>(count.bytes) / per);
}

// Both figures can be negative, when the counted work gave back more than it made.
void printKept(const char* what, const char* side, const AllocationCount& count, int per) {
  std::printf("{\"what\": \"%s\", \"side\": \"%s\", \"kept_allocations\": %.3f, "
              "\"kept_bytes\": %.1f}\n",
              what, side, static_cast<double>(count.keptBlocks) / per,
              static_cast<double>(count.keptHeapBytes) / per);
}

}  // namespace bench

// allocate() is noexcept and reports failure as null; the throwing forms turn that into bad_alloc,
// while the nothrow forms hand the null on.
void* operator new(std::size_t size) {
  if (void* p = bench::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = bench::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return bench::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return bench::allocate(size);
}
// The compiler picks the align_val_t forms for types aligned more strictly than plain operator new
// guarantees.
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = bench::allocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = bench::allocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return bench::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return bench::allocateAligned(size, alignment);
}

// Every form of delete can end in the same release(), because free() accepts blocks from both
// malloc and aligned_alloc and needs neither size nor alignment. A new form added above needs its
// delete here too, or the kept figures stop balancing.
void operator delete(void* p) noexcept { bench::release(p); }
void operator delete[](void* p) noexcept { bench::release(p); }
void operator delete(void* p, std::size_t) noexcept { bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { bench::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { bench::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { bench::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { bench::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { bench::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { bench::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { bench::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  bench::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  bench::release(p);
}
