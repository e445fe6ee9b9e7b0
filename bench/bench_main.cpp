// SPDX-License-Identifier: MIT
// The pairs that fit in one process, the binding's side of the invocation round trip
// (raw side: raw_invoke.cpp), the floors behind the goals, and the memory report.
//
//   quarn_bench [google benchmark flags]   time the benchmarks
//   quarn_bench --memory                   print the memory report (JSON lines)
//   quarn_bench --threads all ...          the thread benchmarks (see ThreadRounds.hpp)

#include "AllocationCounter.hpp"
#include "BenchSupport.hpp"
#include "CraftedKeys.hpp"
#include "Floors.hpp"
#include "Pairs.hpp"
#include "SharedMap.hpp"
#include "ThreadRounds.hpp"

#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <any>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {
namespace {

// 100,000 keys set into a new map and read back: keys crafted to collide under an unseeded
// hash against ordinary ones of the same length. The keys are made once per process.
template <std::vector<std::string> (*MakeKeys)(std::size_t)>
void timeKeys(benchmark::State& state) {
  static const std::vector<std::string> keys = MakeKeys(100000);
  const std::shared_ptr<quarn::vec3> value = quarn::vec3::create(1, 2, 3);
  for (auto _ : state) {
    auto map = quarn::VarMap::create();
    for (const std::string& key : keys) map->set(key, value);
    for (const std::string& key : keys) benchmark::DoNotOptimize(map->get(key));
  }
}

void registerBenchmarks() {
  struct Pair {
    const char* name;
    void (*raw)(benchmark::State&);
    void (*binding)(benchmark::State&);
  };
  struct Floor {
    const char* name;
    void (*run)(benchmark::State&);
  };
  const Pair pairs[] = {
      {"vec3.x", timeOperation<Vec3ReadRaw>, timeOperation<Vec3ReadBinding>},
      {"vec3.setX", timeOperation<Vec3WriteRaw>, timeOperation<Vec3WriteBinding>},
      {"vec3.create", timeOperation<Vec3CreateRaw>, timeOperation<Vec3CreateBinding>},
      {"varmap.get", timeOperation<GetRaw>, timeOperation<GetBinding>},
      {"varmap.get.string_key", timeOperation<GetRaw>, timeOperation<GetStringKeyBinding>},
      {"varmap.getAs_object", timeOperation<GetRaw>, timeOperation<GetAsObjectBinding>},
      {"varmap.getAs_int64", timeOperation<GetIntRaw>, timeOperation<GetAsIntBinding>},
      {"varmap.contains", timeOperation<ContainsRaw>, timeOperation<ContainsBinding>},
      {"varmap.contains.string_key", timeOperation<ContainsRaw>,
       timeOperation<ContainsStringKeyBinding>},
      {"varmap.set_object", timeOperation<SetObjectRaw>, timeOperation<SetObjectBinding>},
      {"varmap.set_object.string_key", timeOperation<SetObjectRaw>,
       timeOperation<SetObjectStringKeyBinding>},
      {"varmap.keys_1000", timeOperation<KeysRaw>, timeOperation<KeysBinding>},
  };
  for (const Pair& pair : pairs) {
    benchmark::RegisterBenchmark((std::string("pair/") + pair.name + "/raw").c_str(), pair.raw);
    benchmark::RegisterBenchmark((std::string("pair/") + pair.name + "/binding").c_str(),
                                 pair.binding);
  }
  // Every callable the binding stores stays alive: a fixed count bounds the memory it takes.
  constexpr benchmark::IterationCount kStores = 20000;
  benchmark::RegisterBenchmark("pair/varmap.set_callable/raw", timeOperation<SetCallableRaw>)
      ->Iterations(kStores);
  benchmark::RegisterBenchmark("pair/varmap.set_callable/binding",
                               timeOperation<SetCallableBinding>)
      ->Iterations(kStores);
  // One thread here; from several threads: --threads (threadBenchmarks below).
  benchmark::RegisterBenchmark("invoke/binding", timeOperation<InvokeBinding>)->UseRealTime();
  benchmark::RegisterBenchmark("invoke_many/binding", timeOperation<InvokeManyBinding>);
  benchmark::RegisterBenchmark("keys/ordinary", timeKeys<crafted::ordinary>);
  benchmark::RegisterBenchmark("keys/crafted", timeKeys<crafted::against_unseeded>);
  const Floor floors[] = {
      {"shared_ptr_copy", timeOperation<SharedPtrCopyFloor>},
      {"any_of_shared_ptr", timeOperation<AnyOfSharedPtrFloor>},
      {"pooled_wrapper", timeOperation<PooledWrapperFloor>},
      {"make_shared_wrapper_shape", timeOperation<MakeSharedFloor>},
      {"get_as_wrapper", timeOperation<GetAsWrapperFloor>},
      {"get_as_any", timeOperation<GetAsAnyFloor>},
      {"callable_through_any", timeOperation<CallableThroughAnyFloor>},
      {"callable_typed", timeOperation<CallableTypedFloor>},
  };
  for (const Floor& floor : floors) {
    benchmark::RegisterBenchmark((std::string("floor/") + floor.name).c_str(), floor.run);
  }
}

// The binding's side of the thread benchmarks (raw side: raw_invoke.cpp).
constexpr ThreadBenchmark kThreadBenchmarks[] = {
    {"disjoint.invoke", timeRound<NothingShared, OwnOperation<InvokeBinding>>},
    {"shared.invoke", timeRound<InvokeBinding, SharedOperation<InvokeBinding>>},
    {"shared.get", timeRound<BindingSharedMap, SharedGetBinding>},
    {"shared.contains", timeRound<BindingSharedMap, SharedContainsBinding>},
};

// --- memory report ---------------------------------------------------------------------------

constexpr int kObjects = 1000;

void printLine(const char* what, const AllocationCount& raw, const AllocationCount& binding,
               int per) {
  printAllocations(what, "raw", raw, per);
  printAllocations(what, "binding", binding, per);
}

void printSize(const char* type, std::size_t size) {
  std::printf("{\"sizeof\": \"%s\", \"bytes\": %zu}\n", type, size);
}

void memoryReport() {
  printSize("quarn::QuarnObject", sizeof(quarn::QuarnObject));
  printSize("quarn::vec3", sizeof(quarn::vec3));
  printSize("quarn::VarMap", sizeof(quarn::VarMap));
  printSize("quarn::SwiftCallback1", sizeof(quarn::SwiftCallback1));
  printSize("std::function<void(quarn::Any)>", sizeof(std::function<void(quarn::Any)>));
  printSize("std::shared_ptr<quarn::vec3>", sizeof(std::shared_ptr<quarn::vec3>));
  printSize("quarn::Any", sizeof(quarn::Any));

  // Wrappers held alive together, so that every one needs memory of its own.
  {
    std::vector<CoreHandle> raw;
    std::vector<std::shared_ptr<quarn::vec3>> wrapped;
    raw.reserve(kObjects);
    wrapped.reserve(kObjects);
    const AllocationCount rawCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) raw.push_back(quarn_fvec3_create(1, 2, 3));
    });
    const AllocationCount bindingCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) wrapped.push_back(quarn::vec3::create(1, 2, 3));
    });
    printLine("vec3 held alive (1000 at once)", rawCount, bindingCount, kObjects);
    for (CoreHandle handle : raw) quarn_handle_release(handle);
  }
  // Create and drop, one at a time, as in the timed loop.
  {
    const AllocationCount rawCount = counted([] {
      for (int i = 0; i < kObjects; ++i) quarn_handle_release(quarn_fvec3_create(1, 2, 3));
    });
    const AllocationCount bindingCount = counted([] {
      for (int i = 0; i < kObjects; ++i) (void)quarn::vec3::create(1, 2, 3);
    });
    printLine("vec3 create and drop", rawCount, bindingCount, kObjects);
  }
  {
    GetRaw raw;
    GetBinding binding;
    const AllocationCount rawCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) raw.step();
    });
    const AllocationCount bindingCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) binding.step();
    });
    printLine("VarMap get of an object", rawCount, bindingCount, kObjects);
  }
  {
    GetRaw raw;
    GetStringKeyBinding binding;
    const AllocationCount rawCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) raw.step();
    });
    const AllocationCount bindingCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) binding.step();
    });
    printLine("VarMap get of an object with a 12-byte std::string key", rawCount, bindingCount,
              kObjects);
  }
  {
    ContainsRaw raw;
    ContainsStringKeyBinding binding;
    SetObjectStringKeyBinding set;
    const AllocationCount rawCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) raw.step();
    });
    const AllocationCount bindingCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) {
        binding.step();
        set.step();
      }
    });
    printLine("VarMap contains + set with a 12-byte std::string key", rawCount, bindingCount,
              kObjects);
  }
  // Stored callables under distinct keys of fresh maps, against raw callback objects
  // stored the same way.
  {
    std::vector<std::string> keys;
    for (int i = 0; i < kObjects; ++i) keys.push_back(keyName(i));
    CoreHandle rawMap = quarn_varmap_create();
    auto map = quarn::VarMap::create();
    const AllocationCount rawCount = counted([&] {
      for (const std::string& key : keys) {
        CoreHandle callback = quarn_swiftcallback_create();
        quarn_varmap_set(rawMap, key.c_str(), callback);
        quarn_handle_release(callback);
      }
    });
    const AllocationCount bindingCount = counted([&] {
      for (const std::string& key : keys) {
        map->set(key.c_str(), [](std::int64_t value) { benchmark::DoNotOptimize(value); });
      }
    });
    printLine("stored callable taking std::int64_t", rawCount, bindingCount, kObjects);
    quarn_handle_release(rawMap);
  }
  // What a stored callable keeps for the life of the process: one key overwritten again and
  // again (so no map entry is added), counted as what the heap kept over the loop: every
  // operator new and delete in the process, the core's callback object and the callback
  // table included (a table given up for a larger one counts while it is kept).
  {
    constexpr int kStored = 100000;
    auto map = quarn::VarMap::create();
    map->set("k", [](std::int64_t) {});  // the first entry and the manager's first table
    const AllocationCount lambda = counted([&] {
      for (std::int64_t i = 0; i < kStored; ++i) {
        map->set("k",
                 [a = i, b = i](std::int64_t value) { benchmark::DoNotOptimize(value + a + b); });
      }
    });
    printKept("stored callable, one key overwritten (kept): lambda, 16-byte capture", "binding",
              lambda, kStored);
    const AllocationCount function = counted([&] {
      for (std::int64_t i = 0; i < kStored; ++i) {
        map->set("k", std::function<void(std::int64_t)>([a = i, b = i](std::int64_t value) {
                   benchmark::DoNotOptimize(value + a + b);
                 }));
      }
    });
    printKept("stored callable, one key overwritten (kept): std::function, 16-byte capture",
              "binding", function, kStored);
  }
  {
    InvokeBinding binding;
    binding.step();
    const AllocationCount bindingCount = counted([&] {
      for (int i = 0; i < kObjects; ++i) binding.step();
    });
    // The raw side is counted by quarn_bench_raw_invoke --memory.
    printAllocations("invokeNamedCallback(name, std::int64_t)", "binding", bindingCount, kObjects);
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::startAndJoinAThread();
  if (argc == 2 && std::strcmp(argv[1], "--memory") == 0) {
    bench::memoryReport();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--threads") == 0) {
    return bench::runThreadBenchmarks(bench::kThreadBenchmarks, "binding", argc, argv);
  }
  bench::registerBenchmarks();
  return bench::runBenchmarks(argc, argv);
}
