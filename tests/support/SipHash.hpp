// SPDX-License-Identifier: MIT
// SipHash-c-d, the map key hash before the current one: keys crafted against it under a
// known seed must spread under the current hash as well.
#pragma once

#include "KeyHash.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crafted {

// SipHash-c-d of text under seed (c compression rounds per 8-byte word, d final rounds).
template <int CompressionRounds, int FinalRounds>
std::uint64_t sip_hash(quarn::core::HashSeed seed, std::string_view text) noexcept {
  using quarn::core::load_little_endian;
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

}  // namespace crafted
