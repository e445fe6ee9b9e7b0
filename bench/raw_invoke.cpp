// SPDX-License-Identifier: MIT
// The raw side of the invocation round trip and of the thread benchmarks, in a process of its
// own: the raw invoker and the binding's entry points cannot both be registered in one.
// bench/run alternates this program with quarn_bench run by run and pairs their medians.
//
//   quarn_bench_raw_invoke [google benchmark flags]   time the round trip
//   quarn_bench_raw_invoke --memory                   allocations of one round trip
//   quarn_bench_raw_invoke --threads all ...          the raw side of the thread benchmarks
//                                                     (see ThreadRounds.hpp)

#include "AllocationCounter.hpp"
#include "BenchSupport.hpp"
#include "RawInvoke.hpp"
#include "SharedMap.hpp"
#include "ThreadRounds.hpp"

#include <cstring>

namespace bench {
namespace {

// The raw side of the thread benchmarks; the binding's side is in bench_main.cpp. The raw get
// and contains run here too, so that each program holds one side of every thread benchmark.
constexpr ThreadBenchmark kThreadBenchmarks[] = {
    {"disjoint.invoke", timeRound<NothingShared, OwnOperation<InvokeRaw>>},
    {"shared.invoke", timeRound<InvokeRaw, SharedOperation<InvokeRaw>>},
    {"shared.get", timeRound<RawSharedMap, SharedGetRaw>},
    {"shared.contains", timeRound<RawSharedMap, SharedContainsRaw>},
};

}  // namespace
}  // namespace bench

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
  if (argc > 1 && std::strcmp(argv[1], "--threads") == 0) {
    return bench::runThreadBenchmarks(bench::kThreadBenchmarks, "raw", argc, argv);
  }
  // One thread here; from several threads: --threads.
  benchmark::RegisterBenchmark("invoke/raw", bench::timeOperation<bench::InvokeRaw>)->UseRealTime();
  benchmark::RegisterBenchmark("invoke_many/raw", bench::timeOperation<bench::InvokeManyRaw>);
  return bench::runBenchmarks(argc, argv);
}
