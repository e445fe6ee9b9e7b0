// SPDX-License-Identifier: MIT
// The raw side of the invocation round trip, in a process of its own: the raw invoker and
// the binding's entry points cannot both be registered in one. bench/run alternates this
// program with quarn_bench run by run and pairs their medians.
//
//   quarn_bench_raw_invoke [google benchmark flags]   time the round trip
//   quarn_bench_raw_invoke --memory                   allocations of one round trip

#include "AllocationCounter.hpp"
#include "BenchSupport.hpp"
#include "RawInvoke.hpp"

#include <cstring>

int main(int argc, char** argv) {
  bench::startAndJoinAThread();
  bench::registerRawInvoker();
  if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) {
    constexpr int kCalls = 1000;
    bench::InvokeRaw raw;
    raw.step();
    const bench::AllocationCount count = bench::counted([&] {
      for (int i = 0; i < kCalls; ++i) raw.step();
    });
    bench::printAllocations("invokeNamedCallback(name, std::int64_t)", "raw", count, kCalls);
    return 0;
  }
  benchmark::RegisterBenchmark("invoke/raw", bench::timeOperation<bench::InvokeRaw>)
      ->Threads(1)
      ->Threads(2)
      ->Threads(4)
      ->Threads(8)
      ->UseRealTime();
  benchmark::RegisterBenchmark("invoke_many/raw", bench::timeOperation<bench::InvokeManyRaw>);
  return bench::runBenchmarks(argc, argv);
}
