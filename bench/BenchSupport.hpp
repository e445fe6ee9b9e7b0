// SPDX-License-Identifier: MIT
#pragma once

// What the benchmark programs share: the timing loop of an operation, and the start of the
// process (a thread is started and joined first, as in any real application; libstdc++
// takes its cheaper non-atomic paths in a process that never started one, and every
// figure would flatter).

#include <benchmark/benchmark.h>

#include <thread>

namespace bench {

// Each benchmark thread builds its own operation (its own map, callable, vector), so the
// threads share nothing of their own making. A few untimed steps first keep one-time work
// (first use of the manager, of a thread's caches) out of the timing.
template <class Op>
void timeOperation(benchmark::State& state) {
  Op op;
  for (int i = 0; i < 64; ++i) op.step();
  for (auto _ : state) op.step();
  state.SetItemsProcessed(state.iterations());
}

inline void startAndJoinAThread() {
  std::thread([] {}).join();
}

inline int runBenchmarks(int argc, char** argv) {
  startAndJoinAThread();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
