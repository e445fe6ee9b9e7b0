// SPDX-License-Identifier: MIT
// The hash of map keys: a keyed folded-multiply hash under a 128-bit seed drawn once per
// process from the kernel's random source, so that nobody who does not know the seed can make
// keys collide (see docs/design.md). A forked child keeps its parent's seed, as its maps are the
// parent's.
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

// Words are read little-endian, so that a key hashes alike on every byte order.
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

#if !defined(__SIZEOF_INT128__)
#error "the key hash needs a 64 x 64 -> 128-bit multiply (unsigned __int128)"
#endif

// GCC's and Clang's 128-bit integer; __extension__ tells -Wpedantic it is meant.
__extension__ using Product = unsigned __int128;
// The two halves of the 128-bit product, folded by xor: every bit of either operand reaches
// the low bits that pick a slot.
inline std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  const Product product = static_cast<Product>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Public constants of the hash; without the seed, the first word's operand would be zero for a
// key that starts with kFirstWordConstant's bytes (its product, and so its hash, the same for
// every rest of the key).
inline constexpr std::uint64_t kFirstWordConstant = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kLengthConstant = 0xBF58476D1CE4E5B9ull;
inline constexpr std::uint64_t kFinalConstant = 0x94D049BB133111EBull;

// A keyed folded-multiply hash (see docs/design.md): both operands of every multiply of key
// words hold a seed word, so that nobody without the seed can choose what a multiply sees.
// Up to 16 bytes go in two possibly overlapping reads (which, with the length, tell every key
// of that length apart); longer keys feed 16 bytes a multiply into a chained state first.
inline std::uint64_t fold_hash(HashSeed seed, std::string_view text) noexcept {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t state = seed.k0 ^ (n * kLengthConstant);
  const std::uint64_t first_key = seed.k1 ^ kFirstWordConstant;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n <= 16) [[likely]] {
    if (n >= 8) {
      a = load_little_endian<std::uint64_t>(p);
      b = load_little_endian<std::uint64_t>(p + n - 8);
    } else if (n >= 4) {
      a = load_little_endian<std::uint32_t>(p);
      b = load_little_endian<std::uint32_t>(p + n - 4);
    } else if (n > 0) {
      const auto byte = [p](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])};
      };
      a = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
    }
  } else {
    for (; n > 16; p += 16, n -= 16) {
      state = fold_multiply(load_little_endian<std::uint64_t>(p) ^ first_key,
                            load_little_endian<std::uint64_t>(p + 8) ^ state);
    }
    a = load_little_endian<std::uint64_t>(p + n - 16);
    b = load_little_endian<std::uint64_t>(p + n - 8);
  }
  const std::uint64_t mixed = fold_multiply(a ^ first_key, b ^ state);
  // An odd constant, never zero: spreads the product's low bits however the seed fell.
  return fold_multiply(mixed ^ seed.k1, kFinalConstant);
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
  return static_cast<std::size_t>(fold_hash(process_seed(), key));
}

}  // namespace quarn::core
