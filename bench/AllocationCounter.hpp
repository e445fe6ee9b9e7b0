// SPDX-License-Identifier: MIT
#pragma once

// Counts the calls of the global operator new made while counting is on (the core's
// allocations included: the core allocates with operator new too), and what the heap kept:
// blocks made minus blocks given back with operator delete meanwhile, in malloc's chunk
// sizes. The bench binary replaces the global operator new and delete for this; off, a count
// costs one relaxed load.

#include <atomic>
#include <cstdint>

namespace bench {

struct AllocationCount {
  std::int64_t calls = 0;          // operator new
  std::int64_t bytes = 0;          // asked of operator new
  std::int64_t keptBlocks = 0;     // operator new minus operator delete
  std::int64_t keptHeapBytes = 0;  // the same in malloc chunks (usable size and header)
};

void startCountingAllocations() noexcept;
AllocationCount stopCountingAllocations() noexcept;

template <class F>
AllocationCount counted(F&& work) {
  startCountingAllocations();
  work();
  return stopCountingAllocations();
}

// One JSON line: {"what": ..., "side": ..., "allocations": per item, "bytes": per item}.
void printAllocations(const char* what, const char* side, const AllocationCount& count, int per);
// One JSON line: {"what": ..., "side": ..., "kept_allocations": per item, "kept_bytes": ...}.
void printKept(const char* what, const char* side, const AllocationCount& count, int per);

}  // namespace bench
