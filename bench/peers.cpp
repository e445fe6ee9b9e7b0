// SPDX-License-Identifier: MIT
// The core and the binding side by side with what an application might use instead, on the
// same 1,000 keys and std::int64_t values: a std::unordered_map<std::string, std::any> behind a
// std::shared_mutex, tbb::concurrent_hash_map, absl::flat_hash_map behind an absl::Mutex.
//
//   quarn_bench_peers [benchmark flags]   one thread: the binding against the std peer
//   quarn_bench_peers --threads all ...   throughput (ThreadRounds.hpp), one JSON line each
//   quarn_bench_peers --held-back         heap held back under a stopped and a starved reader
//   quarn_bench_peers --burst             one writer's rate before and after 10,000 threads
//   quarn_bench_peers --per-entry         heap bytes per entry of an integer, every map
//   quarn_bench_peers --held-wrappers     a million vec3 held at once: time and heap, raw and
//                                         binding
//   quarn_bench_peers --growth raw|binding  the slowest set while a map grows to a million
//                                         keys

#include "BenchSupport.hpp"
#include "KeyHash.hpp"
#include "ThreadRounds.hpp"

#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <absl/container/flat_hash_map.h>
#include <absl/synchronization/mutex.h>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <quarn_core.h>
#include <sched.h>
#include <tbb/concurrent_hash_map.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace bench {
namespace {

constexpr int kKeys = 1000;
constexpr int kChurnedKeys = kKeys / 100;

const std::vector<std::string>& keys() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> k;
    for (int i = 0; i < kKeys; ++i) k.push_back("key_" + std::to_string(i));
    return k;
  }();
  return all;
}

// --- the maps, each with get(key) -> int64 and set(key, int64) ------------------------------

struct StdPeer {
  std::unordered_map<std::string, std::any> map;
  mutable std::shared_mutex mutex;
  std::int64_t get(const std::string& key) const {
    std::shared_lock lock(mutex);
    auto it = map.find(key);
    return it == map.end() ? 0 : std::any_cast<std::int64_t>(it->second);
  }
  void set(const std::string& key, std::int64_t value) {
    std::unique_lock lock(mutex);
    map[key] = value;
  }
};

struct TbbPeer {
  tbb::concurrent_hash_map<std::string, std::int64_t> map;
  std::int64_t get(const std::string& key) const {
    tbb::concurrent_hash_map<std::string, std::int64_t>::const_accessor found;
    return map.find(found, key) ? found->second : 0;
  }
  void set(const std::string& key, std::int64_t value) {
    tbb::concurrent_hash_map<std::string, std::int64_t>::accessor slot;
    map.insert(slot, key);
    slot->second = value;
  }
};

struct AbslPeer {
  absl::flat_hash_map<std::string, std::int64_t> map;
  mutable absl::Mutex mutex;
  std::int64_t get(const std::string& key) const {
    absl::ReaderMutexLock lock(&mutex);
    auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
  }
  void set(const std::string& key, std::int64_t value) {
    absl::MutexLock lock(&mutex);
    map[key] = value;
  }
};

struct RawCore {
  CoreHandle map = quarn_varmap_create();
  RawCore() = default;
  RawCore(const RawCore&) = delete;
  RawCore& operator=(const RawCore&) = delete;
  ~RawCore() { quarn_handle_release(map); }
  std::int64_t get(const std::string& key) const {
    CoreHandle value = quarn_varmap_get(map, key.c_str());
    std::int32_t out = 0;
    if (value != nullptr) {
      quarn_try_decode_int(value, &out);
      quarn_handle_release(value);
    }
    return out;
  }
  void set(const std::string& key, std::int64_t value) {
    CoreHandle encoded = quarn_encode_int(static_cast<std::int32_t>(value));
    quarn_varmap_set(map, key.c_str(), encoded);
    quarn_handle_release(encoded);
  }
};

struct Binding {
  std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
  std::int64_t get(const std::string& key) const {
    return map->getAs<std::int64_t>(key).value_or(0);
  }
  void set(const std::string& key, std::int64_t value) { map->set(key, value); }
};

template <class Map>
struct Filled {
  Map map;
  Filled() {
    for (int i = 0; i < kKeys; ++i) map.set(keys()[static_cast<std::size_t>(i)], i);
  }
};

// --- the workloads --------------------------------------------------------------------------

// Each thread walks the keys in an order of its own (an odd stride), so threads rarely touch
// the same key at the same moment.
struct Walk {
  std::size_t at;
  std::size_t stride;
  explicit Walk(int thread)
      : at(static_cast<std::size_t>(thread) * 37 % kKeys),
        stride(static_cast<std::size_t>(2 * thread + 1) * 97 % kKeys | 1) {}
  const std::string& next() {
    at = (at + stride) % kKeys;
    return keys()[at];
  }
};

template <class Map>
struct Read {
  Filled<Map>& shared;
  Walk walk;
  Read(Filled<Map>& s, int thread) : shared(s), walk(thread) {}
  void step() { benchmark::DoNotOptimize(shared.map.get(walk.next())); }
};

// Thread 0 replaces the values of 1 % of the keys; the others read every key.
template <class Map>
struct Churn {
  Filled<Map>& shared;
  Walk walk;
  bool writer;
  std::int64_t n = 0;
  Churn(Filled<Map>& s, int thread) : shared(s), walk(thread), writer(thread == 0) {}
  void step() {
    if (writer) {
      ++n;
      shared.map.set(keys()[static_cast<std::size_t>(n % kChurnedKeys)], n);
    } else {
      benchmark::DoNotOptimize(shared.map.get(walk.next()));
    }
  }
};

// Every thread reads the same key: its value's reference count is the one line they share.
template <class Map>
struct ReadOne {
  Filled<Map>& shared;
  ReadOne(Filled<Map>& s, int /*thread*/) : shared(s) {}
  void step() { benchmark::DoNotOptimize(shared.map.get(keys()[0])); }
};

template <class Map>
struct Write {
  Filled<Map>& shared;
  Walk walk;
  std::int64_t n = 0;
  Write(Filled<Map>& s, int thread) : shared(s), walk(thread) {}
  void step() { shared.map.set(walk.next(), ++n); }
};

// Every thread replaces values in a map of its own.
template <class Map>
struct OwnWrite {
  Filled<Map> own;
  Walk walk;
  std::int64_t n = 0;
  OwnWrite(NothingShared& /*shared*/, int thread) : walk(thread) {}
  void step() { own.map.set(walk.next(), ++n); }
};

#define QUARN_PEER_BENCHMARKS(name, Map)                                                           \
  {name "/read", timeRound<Filled<Map>, Read<Map>>},                                               \
      {name "/read_one", timeRound<Filled<Map>, ReadOne<Map>>},                                    \
      {name "/churn", timeRound<Filled<Map>, Churn<Map>>},                                         \
      {name "/write", timeRound<Filled<Map>, Write<Map>>}, {                                       \
    name "/own_write", timeRound<NothingShared, OwnWrite<Map>>                                     \
  }

const ThreadBenchmark kBenchmarks[] = {
    QUARN_PEER_BENCHMARKS("binding", Binding), QUARN_PEER_BENCHMARKS("raw", RawCore),
    QUARN_PEER_BENCHMARKS("std", StdPeer),     QUARN_PEER_BENCHMARKS("tbb", TbbPeer),
    QUARN_PEER_BENCHMARKS("absl", AbslPeer),
};

// --- one thread, the binding against the std peer --------------------------------------------

// Both sides walk the same 1,000 keys, each step on the next.
struct OneThreadWalk {
  Walk walk{0};
};

struct StdKeys : OneThreadWalk, Filled<StdPeer> {
  void step() {
    std::vector<std::string> all;
    {
      std::shared_lock lock(map.mutex);
      all.reserve(map.map.size());
      for (const auto& [key, value] : map.map) all.push_back(key);
    }
    benchmark::DoNotOptimize(all.data());
  }
};

struct BindingKeys : OneThreadWalk, Filled<Binding> {
  void step() {
    std::vector<std::string> all = map.map->keys();
    benchmark::DoNotOptimize(all.data());
  }
};

template <class Map>
struct SetExisting : OneThreadWalk, Filled<Map> {
  std::int64_t n = 0;
  void step() {
    this->map.set(walk.next(), ++n);
    benchmark::ClobberMemory();
  }
};

template <class Map>
struct GetInt : OneThreadWalk, Filled<Map> {
  void step() { benchmark::DoNotOptimize(this->map.get(walk.next())); }
};

using IntCallable = std::function<void(std::int64_t)>;
const IntCallable kCallable = [](std::int64_t value) { benchmark::DoNotOptimize(value); };

struct StdInvoke : Filled<StdPeer> {
  StdInvoke() { map.map["on_score"] = kCallable; }
  void step() {
    std::shared_lock lock(map.mutex);
    auto it = map.map.find(std::string("on_score"));
    if (it != map.map.end()) {
      if (const auto* callable = std::any_cast<IntCallable>(&it->second)) (*callable)(42);
    }
  }
};

struct BindingInvoke : Filled<Binding> {
  BindingInvoke() { map.map->set("on_score", kCallable); }
  void step() { map.map->invokeNamedCallback("on_score", std::int64_t{42}); }
};

// --- what the operations a floor counts cost one at a time -----------------------------------

// A locked read-modify-write on a line no other thread writes: a reference count taken or
// dropped, a compare-and-swap that succeeds.
struct LockedRmwUnit {
  std::atomic<std::int64_t> count{0};
  void step() { benchmark::DoNotOptimize(count.fetch_add(1, std::memory_order_acq_rel)); }
};

// A hazard publication as the core's readers make it: the address read, exchanged into the
// thread's slot, read again to check it. Two sources in turn, so that every step publishes a
// new address (the core skips the exchange when the slot already holds it).
struct PublicationUnit {
  int items[2] = {};
  std::atomic<const int*> sources[2] = {&items[0], &items[1]};
  std::atomic<const void*> slot{nullptr};
  std::size_t next = 0;
  void step() {
    next ^= 1;
    const int* p = sources[next].load(std::memory_order_seq_cst);
    slot.exchange(p, std::memory_order_seq_cst);
    benchmark::DoNotOptimize(sources[next].load(std::memory_order_seq_cst) == p);
  }
};

// The core's hash of map keys, on the keys the one-thread benchmarks walk.
struct KeyHashUnit : OneThreadWalk {
  void step() { benchmark::DoNotOptimize(quarn::core::hash_key(walk.next())); }
};

void registerOneThread() {
  benchmark::RegisterBenchmark("unit/locked_rmw", timeOperation<LockedRmwUnit>);
  benchmark::RegisterBenchmark("unit/publication", timeOperation<PublicationUnit>);
  benchmark::RegisterBenchmark("unit/hash", timeOperation<KeyHashUnit>);
  benchmark::RegisterBenchmark("one/keys_1000/std", timeOperation<StdKeys>);
  benchmark::RegisterBenchmark("one/keys_1000/binding", timeOperation<BindingKeys>);
  benchmark::RegisterBenchmark("one/set_existing/std", timeOperation<SetExisting<StdPeer>>);
  benchmark::RegisterBenchmark("one/set_existing/binding", timeOperation<SetExisting<Binding>>);
  benchmark::RegisterBenchmark("one/getAs_int64/std", timeOperation<GetInt<StdPeer>>);
  benchmark::RegisterBenchmark("one/getAs_int64/binding", timeOperation<GetInt<Binding>>);
  benchmark::RegisterBenchmark("one/invoke_int64/std", timeOperation<StdInvoke>);
  benchmark::RegisterBenchmark("one/invoke_int64/binding", timeOperation<BindingInvoke>);
}

// --- held-back memory -----------------------------------------------------------------------

std::int64_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

constexpr double kMiB = 1024.0 * 1024.0;

std::atomic<bool> stopReaders{false};

void sleepInHandler(int /*signal*/) {
  const timespec twoSeconds{2, 0};
  nanosleep(&twoSeconds, nullptr);
}

void churnValues(RawCore& map, const std::atomic<bool>& stop, std::int64_t seed) {
  for (std::int64_t n = seed; !stop.load(std::memory_order_relaxed); ++n) {
    map.set(keys()[static_cast<std::size_t>(n % kChurnedKeys)], n);
  }
}

// Samples the heap while `body` runs, then measures what comes back after the churn: 100 ms
// and 10,000 more writer calls.
template <class Body>
void measureHeldBack(const char* scenario, RawCore& map, Body body) {
  const std::int64_t before = heapInUse();
  std::atomic<std::int64_t> peak{before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling.load()) {
      const std::int64_t now = heapInUse();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  body();
  sampling.store(false);
  sampler.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int n = 0; n < 10000; ++n) map.set(keys()[static_cast<std::size_t>(n % kChurnedKeys)], n);
  const std::int64_t after = heapInUse();
  std::printf("{\"held_back\": \"%s\", \"peak_growth_mib\": %.2f, \"after_mib\": %.2f}\n", scenario,
              static_cast<double>(peak.load() - before) / kMiB,
              static_cast<double>(after - before) / kMiB);
}

// A reader stopped for 2 s by a signal handler while it walks keys(), against 4 writers.
void stoppedReader() {
  Filled<RawCore> filled;
  std::signal(SIGUSR1, sleepInHandler);
  measureHeldBack("stopped_reader", filled.map, [&] {
    std::atomic<bool> stop{false};
    stopReaders.store(false);
    std::thread reader([&] {
      while (!stopReaders.load(std::memory_order_relaxed)) {
        std::int32_t count = 0;
        char** all = quarn_varmap_keys(filled.map.map, &count);
        quarn_varmap_free_keys(all, count);
      }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) writers.emplace_back([&, w] { churnValues(filled.map, stop, w); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    stop.store(true);
    for (std::thread& w : writers) w.join();
    stopReaders.store(true);
    reader.join();
  });
}

// Half the readers at idle priority, a busy thread on every core, one writer, 4 s.
void starvedReaders() {
  Filled<RawCore> filled;
  const unsigned cores = std::thread::hardware_concurrency();
  measureHeldBack("starved_readers", filled.map, [&] {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < 8; ++r) {
      threads.emplace_back([&, r] {
        if (r % 2 == 0) {
          sched_param none{};
          pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        }
        Walk walk(r);
        while (!stop.load(std::memory_order_relaxed)) {
          benchmark::DoNotOptimize(filled.map.get(walk.next()));
        }
      });
    }
    for (unsigned b = 0; b < cores; ++b) {
      threads.emplace_back([&] {
        while (!stop.load(std::memory_order_relaxed)) cpuRelax();
      });
    }
    threads.emplace_back([&] { churnValues(filled.map, stop, 0); });
    std::this_thread::sleep_for(std::chrono::seconds(4));
    stop.store(true);
    for (std::thread& t : threads) t.join();
  });
}

// --- heap per entry ---------------------------------------------------------------------------

std::vector<std::string> entryNames(int count) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back("entry_" + std::to_string(i));
  return names;
}

// Bytes of heap per entry of an integer, the map's share of its table included.
template <class Map>
double bytesPerEntry() {
  constexpr int kEntries = 100000;
  const std::vector<std::string> names = entryNames(kEntries);
  const std::int64_t before = heapInUse();
  double bytes = 0;
  {
    Map map;
    for (const std::string& name : names) map.set(name, 1);
    bytes = static_cast<double>(heapInUse() - before) / kEntries;
  }
  return bytes;
}

void perEntry() {
  // tbb's maps take their memory from its own allocator, which mallinfo2 does not see.
  std::printf("{\"per_entry\": {\"binding\": %.0f, \"raw\": %.0f, \"std\": %.0f, "
              "\"absl\": %.0f}}\n",
              bytesPerEntry<Binding>(), bytesPerEntry<RawCore>(), bytesPerEntry<StdPeer>(),
              bytesPerEntry<AbslPeer>());
}

// --- the slowest set while a map grows -------------------------------------------------------

// Real time of every set while a fresh map grows from empty to a million keys: the slowest
// is the longest its caller is held up at once (a dropped frame in an engine's main loop),
// wherever the map rebuilds its table. One clock reading per set: each interval is one set
// and the comparison after it.
template <class Map>
void slowestSet(const char* side) {
  constexpr int kGrownTo = 1'000'000;
  const std::vector<std::string> names = entryNames(kGrownTo);
  using Clock = std::chrono::steady_clock;
  Clock::duration slowest{};
  int heldBefore = 0;
  {
    Map map;
    Clock::time_point last = Clock::now();
    for (int i = 0; i < kGrownTo; ++i) {
      map.set(names[static_cast<std::size_t>(i)], i);
      const Clock::time_point now = Clock::now();
      if (now - last > slowest) {
        slowest = now - last;
        heldBefore = i;
      }
      last = now;
    }
  }
  std::printf("{\"growth\": \"%s\", \"keys\": %d, \"slowest_ms\": %.4f, \"keys_before\": %d}\n",
              side, kGrownTo, std::chrono::duration<double, std::milli>(slowest).count(),
              heldBefore);
}

// Each side in a process of its own: a second map in the same process would grow into the
// pages the first one gave back, and pay none of the first's page faults.
bool growth(std::string_view side) {
  if (side == "raw") {
    slowestSet<RawCore>("raw");
  } else if (side == "binding") {
    slowestSet<Binding>("binding");
  } else {
    return false;
  }
  return true;
}

// --- a million wrappers held at once ------------------------------------------------------

// Real time per create, and heap per object, with every object kept until the end: the
// wrapper pool's lists hold few blocks, so each wrapper beyond them is a plain allocation.
// Each side runs twice and reports the second: the first pays for the heap's first pages.
template <class Make>
void heldAtOnce(const char* side, Make make) {
  constexpr int kHeld = 1'000'000;
  for (int run = 0; run < 2; ++run) {
    std::vector<decltype(make())> held;
    held.reserve(kHeld);
    const std::int64_t before = heapInUse();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kHeld; ++i) held.push_back(make());
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    if (run == 1) {
      std::printf("{\"held_at_once\": \"%s\", \"objects\": %d, \"ns_per_create\": %.1f, "
                  "\"bytes_per_object\": %.0f}\n",
                  side, kHeld, took.count() / kHeld,
                  static_cast<double>(heapInUse() - before) / kHeld);
    }
    if constexpr (std::is_same_v<decltype(make()), CoreHandle>) {
      for (CoreHandle handle : held) quarn_handle_release(handle);
    }
  }
}

void heldWrappers() {
  heldAtOnce("raw", [] { return quarn_fvec3_create(1, 2, 3); });
  heldAtOnce("binding", [] { return quarn::vec3::create(1, 2, 3); });
}

// --- write cost after a burst of threads ----------------------------------------------------

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// In the writer's own CPU time, the best of five: other processes on the machine then shift
// the figure little.
double writesPerSecond(RawCore& map) {
  constexpr int kWrites = 1'000'000;
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const double start = threadSeconds();
    for (int n = 0; n < kWrites; ++n) {
      map.set(keys()[static_cast<std::size_t>(n % kChurnedKeys)], n);
    }
    best = std::max(best, kWrites / (threadSeconds() - start));
  }
  return best;
}

// 10,000 threads, 2,000 alive at once, each running `body`.
template <class Body>
void burstOfThreads(Body body) {
  constexpr int kThreads = 10000;
  constexpr int kAtOnce = 2000;
  for (int made = 0; made < kThreads; made += kAtOnce) {
    std::vector<std::thread> batch;
    for (int t = 0; t < kAtOnce; ++t) batch.emplace_back([&body, t] { body(t); });
    for (std::thread& t : batch) t.join();
  }
}

// A burst of threads that never call the core comes first: what it changes (the system's and
// the allocator's state) is the part of the difference that is not the core's.
void burst() {
  Filled<RawCore> filled;
  writesPerSecond(filled.map);  // warm-up
  const double before = writesPerSecond(filled.map);
  burstOfThreads([](int t) { benchmark::DoNotOptimize(t); });
  const double control = writesPerSecond(filled.map);
  burstOfThreads([&](int t) {
    benchmark::DoNotOptimize(filled.map.get(keys()[static_cast<std::size_t>(t % kKeys)]));
  });
  const double after = writesPerSecond(filled.map);
  std::printf("{\"burst_threads\": 10000, \"writes_per_s_before\": %.0f, "
              "\"writes_per_s_after_idle_threads\": %.0f, \"writes_per_s_after\": %.0f}\n",
              before, control, after);
}

// The core's fast paths the binding takes: a run against our core without them (the build's
// bench/without-fast-paths on LD_LIBRARY_PATH) has none.
std::string coreFastPaths() {
  std::string found;
  for (const char* name : {"quarn_varmap_try_get_int", "quarn_varmap_try_get_float",
                           "quarn_varmap_try_get_double", "quarn_varmap_set_taking"}) {
    if (dlsym(RTLD_DEFAULT, name) != nullptr)
      found += (found.empty() ? "" : " ") + std::string(name);
  }
  return found.empty() ? "none" : found;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--held-back") == 0) {
    bench::stoppedReader();
    bench::starvedReaders();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--per-entry") == 0) {
    bench::perEntry();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--held-wrappers") == 0) {
    bench::heldWrappers();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--growth") == 0) {
    return bench::growth(argv[2]) ? 0 : 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--burst") == 0) {
    bench::burst();
    return 0;
  }
  bench::startAndJoinAThread();
  if (argc >= 2 && std::strcmp(argv[1], "--threads") == 0) {
    std::fprintf(stderr, "core fast paths: %s\n", bench::coreFastPaths().c_str());
    return bench::runThreadBenchmarks(bench::kBenchmarks, "peers", argc, argv);
  }
  benchmark::AddCustomContext("core_fast_paths", bench::coreFastPaths());
  bench::registerOneThread();
  return bench::runBenchmarks(argc, argv);
}
