// SPDX-License-Identifier: MIT
// Map keys made to collide under an unseeded multiply-xorshift hash, as maps once used: for
// the key hash's test and the benchmark that times such keys against ordinary ones.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace crafted {

// Distinct words for distinct i, none with a NUL byte (keys are C strings).
inline std::uint64_t nul_free_word(std::uint64_t i) {
  std::uint64_t word = 0;
  for (int byte = 0; byte < 8; ++byte, i /= 255) word |= (i % 255 + 1) << (8 * byte);
  return word;
}

constexpr bool has_nul_byte(std::uint64_t word) {
  for (int byte = 0; byte < 8; ++byte) {
    if (((word >> (8 * byte)) & 0xff) == 0) return true;
  }
  return false;
}

inline std::string key_of_words(std::uint64_t first, std::uint64_t second) {
  std::string key(16, '\0');
  std::memcpy(key.data(), &first, 8);
  std::memcpy(key.data() + 8, &second, 8);
  return key;
}

// One 8-byte word into the unseeded hash; invertible, which is what makes crafting cheap.
inline std::uint64_t unseeded_step(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}
constexpr std::uint64_t kUnseededStart16 = 0x9E3779B97F4A7C15ull ^ 16;

// The unseeded hash's state after the two words of a 16-byte key, which decides the rest.
inline std::uint64_t unseeded_state(std::string_view key) {
  std::uint64_t first;
  std::uint64_t second;
  std::memcpy(&first, key.data(), 8);
  std::memcpy(&second, key.data() + 8, 8);
  return unseeded_step(unseeded_step(kUnseededStart16, first), second);
}

// 16-byte keys without a NUL that all leave the unseeded hash in one state: the second word
// cancels whatever the first did.
inline std::vector<std::string> against_unseeded(std::size_t count) {
  constexpr std::uint64_t kTarget = 0x5A5A5A5A5A5A5A5Aull;
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; keys.size() < count; ++i) {
    const std::uint64_t first = nul_free_word(i);
    const std::uint64_t second = unseeded_step(kUnseededStart16, first) ^ kTarget;
    if (!has_nul_byte(second)) keys.push_back(key_of_words(first, second));
  }
  return keys;
}

// Ordinary keys of the same length, for comparison.
inline std::vector<std::string> ordinary(std::size_t count) {
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < count; ++i) {
    keys.push_back(key_of_words(nul_free_word(i), nul_free_word(i)));
  }
  return keys;
}

}  // namespace crafted
