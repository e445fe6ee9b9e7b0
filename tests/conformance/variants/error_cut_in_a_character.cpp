// SPDX-License-Identifier: MIT
// expect: C3
// Faulty: the last error goes through a fixed buffer of 64 bytes, which cuts a longer text in
// the middle of a UTF-8 character.
#include "Next.hpp"

#include <cstring>

const char* quarn_get_last_error(void) {
  static const auto ours = NEXT(quarn_get_last_error);
  thread_local char buffer[64];
  const char* text = ours();
  if (text == nullptr) return nullptr;
  std::strncpy(buffer, text, sizeof buffer - 1);
  return buffer;
}
