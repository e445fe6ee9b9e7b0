// SPDX-License-Identifier: MIT
#pragma once

// Counts the calls of the global operator new made while counting is on (the core's
// allocations included: the core allocates with operator new too). The bench binary
// replaces the global operator new and delete for this; off, a count costs one relaxed load.

#include <atomic>
#include <cstdint>

namespace bench {

struct AllocationCount {
  std::int64_t calls = 0;
  std::int64_t bytes = 0;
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

}  // namespace bench
