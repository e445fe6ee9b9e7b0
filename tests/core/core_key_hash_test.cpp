// SPDX-License-Identifier: MIT
// The map key hash, compiled from its source: keys made to collide under a hash their maker
// can compute spread under the process's seed, and the seed is one per process from its
// first use on, in every thread and in a forked child.
#include "KeyHash.hpp"

#include "CraftedKeys.hpp"
#include "SipHash.hpp"

#include "quarn_core.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using crafted::sip_hash;
using quarn::core::fold_hash;
using quarn::core::hash_key;
using quarn::core::HashSeed;

// Read by a static constructor, before main and before any test.
const std::size_t hash_before_main = hash_key("early");

constexpr HashSeed kOtherSeed{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
constexpr int kOtherSeedSlotBits = 12;

using Hash = std::function<std::uint64_t(std::string_view)>;

Hash slot_under(std::uint64_t (*hash)(HashSeed, std::string_view) noexcept, HashSeed seed) {
  return [=](std::string_view key) {
    return hash(seed, key) & ((std::uint64_t{1} << kOtherSeedSlotBits) - 1);
  };
}

// Keys that all fall into slot 0 of a 4096-slot table under a hash and seed the maker knows.
std::vector<std::string> crafted_against(const Hash& slot, std::size_t count) {
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; keys.size() < count; ++i) {
    std::string key = crafted::key_of_words(crafted::nul_free_word(i), crafted::nul_free_word(i));
    if (slot(key) == 0) keys.push_back(std::move(key));
  }
  return keys;
}

// Keys whose first word is the hash's public constant: without the seed in the first
// multiply, its operand would be zero and every such key would hash alike, whatever the seed.
std::vector<std::string> zeroing_the_unseeded_multiply(std::size_t count) {
  static_assert(!crafted::has_nul_byte(quarn::core::kFirstWordConstant));
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < count; ++i) {
    keys.push_back(
        crafted::key_of_words(quarn::core::kFirstWordConstant, crafted::nul_free_word(i)));
  }
  return keys;
}

// The most keys that share one slot of a table of 2^bits slots under hash.
std::size_t largest_slot_group(const std::vector<std::string>& keys, const Hash& hash, int bits) {
  std::unordered_map<std::uint64_t, std::size_t> groups;
  std::size_t largest = 0;
  for (const std::string& key : keys) {
    largest = std::max(largest, ++groups[hash(key) & ((std::uint64_t{1} << bits) - 1)]);
  }
  return largest;
}

// Spread as ordinary keys are: no two share a 64-bit hash (chance about n^2 / 2^65), and no
// slot holds more than 10 (the chance of more, for these loads, is below 1e-8 per run).
TEST(CoreKeyHash, KeysCraftedToCollideSpreadLikeOrdinaryOnes) {
  struct Case {
    const char* crafted_against;
    std::vector<std::string> keys;
    Hash crafted_hash;
    int slot_bits;  // the table the keys were crafted for, or one a map of them uses
  };
  const Case cases[] = {
      {"an unseeded invertible hash", crafted::against_unseeded(100000), crafted::unseeded_state,
       19},
      {"the former hash (SipHash-1-3) under a known seed",
       crafted_against(slot_under(sip_hash<1, 3>, kOtherSeed), 256),
       slot_under(sip_hash<1, 3>, kOtherSeed), kOtherSeedSlotBits},
      {"the key hash under a known seed", crafted_against(slot_under(fold_hash, kOtherSeed), 256),
       slot_under(fold_hash, kOtherSeed), kOtherSeedSlotBits},
      {"the key hash's unseeded form, its first multiply zeroed",
       zeroing_the_unseeded_multiply(100000),
       [](std::string_view key) {
         return fold_hash(HashSeed{0, 0}, key);
       },
       19},
  };
  const auto live = [](std::string_view key) { return std::uint64_t{hash_key(key)}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crafted_against);
    ASSERT_EQ(largest_slot_group(c.keys, c.crafted_hash, c.slot_bits), c.keys.size())
        << "the keys are not crafted";
    std::set<std::uint64_t> hashes;
    for (const std::string& key : c.keys) hashes.insert(live(key));
    EXPECT_EQ(hashes.size(), c.keys.size());
    EXPECT_LE(largest_slot_group(c.keys, live, c.slot_bits), 10u);
  }
}

// The construction, checked where the published vectors are: SipHash-2-4 under the key
// 00 01 .. 0f of the messages 00 01 .. (n-1).
TEST(CoreKeyHash, SipHashGivesThePublishedVectors) {
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull}, {2, 0x0d6c8009d9a94f5aull},
      {3, 0x85676696d7fb7e2dull},  {4, 0xcf2794e0277187b7ull}, {5, 0x18765564cd99a68dull},
      {6, 0xcbc9466e58fee3ceull},  {7, 0xab0200f58b01d137ull}, {8, 0x93f5f5799a932462ull},
      {15, 0xa129ca6149be45e5ull},
  };
  constexpr HashSeed kKey{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  std::string message;
  for (char byte = 0; byte < 16; ++byte) message.push_back(byte);
  for (const Case& c : cases) {
    const std::string_view text = std::string_view(message).substr(0, c.length);
    EXPECT_EQ((sip_hash<2, 4>(kKey, text)), c.expected) << c.length << " bytes";
  }
}

// However many threads draw the first seed at once, they all end up with the one that stays.
TEST(CoreKeyHash, ThreadsSettlingAFreshSeedTogetherAllGetOne) {
  quarn::core::SeedWords words;
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<HashSeed> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      seen[t] = quarn::core::settle_seed(words);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const HashSeed settled{words.k0.load(), words.k1.load()};
  EXPECT_NE(settled.k0, 0u);
  EXPECT_NE(settled.k1, 0u);
  for (const HashSeed& seed : seen) {
    EXPECT_EQ(seed.k0, settled.k0);
    EXPECT_EQ(seed.k1, settled.k1);
  }
}

TEST(CoreKeyHash, TheSeedOfAStaticConstructorStaysTheProcesss) {
  EXPECT_EQ(hash_before_main, hash_key("early"));
}

// A child's maps are its parent's: it finds every key under the parent's seed.
TEST(CoreKeyHash, AForkedChildFindsItsParentsKeys) {
  CoreHandle map = quarn_varmap_create();
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("key" + std::to_string(i));
  for (const std::string& key : keys) {
    CoreHandle value = quarn_encode_int(1);
    quarn_varmap_set(map, key.c_str(), value);
    quarn_handle_release(value);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool all = std::all_of(keys.begin(), keys.end(), [&](const std::string& key) {
      return quarn_varmap_contains(map, key.c_str()) != 0;
    });
    _exit(all ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  quarn_handle_release(map);
}

}  // namespace
