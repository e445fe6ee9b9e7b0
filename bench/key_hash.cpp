// SPDX-License-Identifier: MIT
// The map key hash alone, beside SipHash-1-3 (the hash before it) and std::hash, on keys of 4
// to 64 bytes: each step hashes the next of 1,000 distinct keys of that length.
//
//   quarn_bench_key_hash [benchmark flags]

#include "BenchSupport.hpp"
#include "KeyHash.hpp"
#include "SipHash.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {
namespace {

// Three hashes are wrapped to one signature so that a single timing loop serves them all, once per
// registered key length. The two seeded ones share this fixed seed, so their input is the same in
// every run. Registration has to come before runBenchmarks.
constexpr quarn::core::HashSeed kSeed{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};

std::vector<std::string> keysOfLength(std::size_t length) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    std::string key = std::to_string(i) + "_key";
    // Cuts or pads to the exact length. At 4, "7_key" becomes "7_ke" and "123_key" becomes "123_":
    // the digits and the underscore survive, so keys stay distinct.
    key.resize(length, 'k');
    keys.push_back(std::move(key));
  }
  return keys;
}

// The hash is a template argument, so each instantiation has the plain signature that a Row
// stores.
template <std::uint64_t (*hash)(std::string_view)>
void timeHash(benchmark::State& state) {
  const std::vector<std::string> keys = keysOfLength(static_cast<std::size_t>(state.range(0)));
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hash(keys[at]));
    // Wraps from 999 to 0 by comparison, which keeps a division out of the timed loop.
    at = at + 1 == keys.size() ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

std::uint64_t keyHash(std::string_view key) { return quarn::core::fold_hash(kSeed, key); }
std::uint64_t sipHash13(std::string_view key) { return crafted::sip_hash<1, 3>(kSeed, key); }
std::uint64_t stdHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

void registerAll() {
  struct Row {
    const char* name;
    void (*run)(benchmark::State&);
  };
  const Row rows[] = {{"key_hash/keyed", timeHash<keyHash>},
                      {"key_hash/siphash13", timeHash<sipHash13>},
                      {"key_hash/std", timeHash<stdHash>}};
  for (const Row& row : rows) {
    // Each Arg is a key length, read back as state.range(0).
    benchmark::RegisterBenchmark(row.name, row.run)
        ->Arg(4)
        ->Arg(8)
        ->Arg(12)
        ->Arg(16)
        ->Arg(32)
        ->Arg(64);
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::registerAll();
  return bench::runBenchmarks(argc, argv);
}
