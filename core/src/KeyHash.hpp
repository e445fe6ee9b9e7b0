// SPDX-License-Identifier: MIT
// The hash of map keys: SipHash-1-3 under a 128-bit seed drawn once per process from the
// kernel's random source, so that nobody who does not know the seed can make keys collide
// (see docs/design.md). A forked child keeps its parent's seed, as its maps are the parent's.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn::core {

struct HashSeed {
  std::uint64_t k0;
  std::uint64_t k1;
};

// Words are read little-endian, as the algorithm defines them.
template <class Word>
Word load_little_endian(const char* p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof word == 8) word = __builtin_bswap64(word);
    if constexpr (sizeof word == 4) word = __builtin_bswap32(word);
  }
  return word;
}

// SipHash-c-d of text under seed (c compression rounds per 8-byte word, d final rounds).
template <int CompressionRounds, int FinalRounds>
std::uint64_t sip_hash(HashSeed seed, std::string_view text) noexcept {
  std::uint64_t v0 = seed.k0 ^ 0x736f6d6570736575ull;
  std::uint64_t v1 = seed.k1 ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = seed.k0 ^ 0x6c7967656e657261ull;
  std::uint64_t v3 = seed.k1 ^ 0x7465646279746573ull;
  const auto round = [&]() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13) ^ v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16) ^ v2;
    v0 += v3;
    v3 = std::rotl(v3, 21) ^ v0;
    v2 += v1;
    v1 = std::rotl(v1, 17) ^ v2;
    v2 = std::rotl(v2, 32);
  };
  const auto absorb = [&](std::uint64_t word) noexcept {
    v3 ^= word;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0 ^= word;
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  const char* const end = p + (n & ~std::size_t{7});
  for (; p != end; p += 8) absorb(load_little_endian<std::uint64_t>(p));
  // The last 0 to 7 bytes in at most two overlapping reads, the length's low byte on top.
  const std::size_t rest = n & 7;
  std::uint64_t last = std::uint64_t{n & 0xff} << 56;
  if (rest >= 4) {
    const std::uint64_t high = load_little_endian<std::uint32_t>(p + rest - 4);
    last |= load_little_endian<std::uint32_t>(p) | (high >> (8 * (8 - rest))) << 32;
  } else if (rest > 0) {
    const auto byte = [p](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    };
    last |= byte(0) | byte(rest / 2) | byte(rest - 1);
  }
  absorb(last);
  v2 ^= 0xff;
  for (int i = 0; i < FinalRounds; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Words 0 until drawn; each is set once (by compare-and-swap, never changed again), so that
// no caller ever waits on another: a thread forked away mid-draw cannot block a child.
struct SeedWords {
  std::atomic<std::uint64_t> k0{0};
  std::atomic<std::uint64_t> k1{0};
};

// Fills the words still 0 with random ones; every caller returns the same seed.
HashSeed settle_seed(SeedWords& words) noexcept;

// The process's words: constant-initialised, so usable before any constructor runs.
extern constinit SeedWords process_seed_words;

inline HashSeed process_seed() noexcept {
  // Relaxed: each word is a lone value that never changes once set.
  const std::uint64_t k0 = process_seed_words.k0.load(std::memory_order_relaxed);
  const std::uint64_t k1 = process_seed_words.k1.load(std::memory_order_relaxed);
  if (k0 == 0 || k1 == 0) [[unlikely]] {
    return settle_seed(process_seed_words);
  }
  return {k0, k1};
}

inline std::size_t hash_key(std::string_view key) noexcept {
  return static_cast<std::size_t>(sip_hash<1, 3>(process_seed(), key));
}

}  // namespace quarn::core
