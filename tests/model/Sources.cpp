// SPDX-License-Identifier: MIT
// Where the interpreter's choices come from: a seeded generator or a fuzzer's input bytes.
#include "VarMapModel.hpp"

#include <algorithm>
#include <cstdio>

namespace quarn::model {

std::uint32_t RandomSource::below(std::uint32_t n) {
  return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_));
}

std::string RandomSource::text() {
  std::uint32_t const lengthClass = below(100);
  std::size_t length = 0;
  if (lengthClass < 8) {
    length = 0;
  } else if (lengthClass < 70) {
    length = 1 + below(8);
  } else if (lengthClass < 90) {
    length = 60 + below(9);  // around the binding's 64-byte stack buffer
  } else if (lengthClass < 97) {
    length = 100 + below(200);
  } else {
    length = 1000 + below(4000);
  }
  std::string text;
  text.reserve(length + 1);
  while (text.size() < length) {
    switch (below(16)) {
      case 0: text.push_back('\0'); break;
      case 1: text.push_back('\xff'); break;                       // never valid UTF-8
      case 2: text.push_back('\xc3'); break;                       // a lead byte, often cut short
      case 3: text.push_back('\x80'); break;                       // a stray continuation byte
      case 4: text.append("\xc3\xa9"); break;                      // valid two-byte sequence
      default: text.push_back(static_cast<char>('a' + below(4)));  // small alphabet: keys meet
    }
  }
  return text;
}

std::uint32_t ByteSource::below(std::uint32_t n) {
  std::uint32_t value = byte();
  if (n > 256) {
    value = (value << 8) | byte();
  }
  return value % n;
}

std::uint32_t ByteSource::bits32() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = (value << 8) | byte();
  }
  return value;
}

std::string ByteSource::text() {
  std::uint8_t const head = byte();
  if (head < 240) {  // up to 63 bytes taken from the input as they are
    std::string text;
    for (std::size_t length = head % 64; length > 0 && !exhausted(); --length) {
      text.push_back(static_cast<char>(byte()));
    }
    return text;
  }
  // Long texts without long inputs: 60 to 5010 copies of the next byte.
  std::size_t const length = 60 + static_cast<std::size_t>(head - 240) * 330;
  return std::string(length, static_cast<char>(byte()));
}

std::string escaped(const std::string& bytes) {
  std::string out = "\"";
  std::size_t const shown = std::min<std::size_t>(bytes.size(), 48);
  for (std::size_t i = 0; i < shown; ++i) {
    auto const c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  out += "\"";
  if (shown < bytes.size()) {
    out += "... (" + std::to_string(bytes.size()) + " bytes)";
  }
  return out;
}

}  // namespace quarn::model
