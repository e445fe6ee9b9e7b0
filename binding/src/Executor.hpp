// SPDX-License-Identifier: MIT
#pragma once

// A look inside the shared executor, for the tests. Not installed.

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

struct ExecutorSnapshot {
  unsigned poolSize = 0;         // the worker threads the pool keeps while none blocks
  unsigned workers = 0;          // worker threads started and not yet retired
  unsigned blocked = 0;          // of those, the ones blocked in syncWait
  std::size_t sleeping = 0;      // coroutines waiting for their deadline
  std::uint64_t timerWaits = 0;  // times the timer thread has gone to sleep
};

/// The shared executor's counts, all taken at one moment; starts the executor if need be.
ExecutorSnapshot executorSnapshot();

}  // namespace quarn::detail
