// SPDX-License-Identifier: MIT
// expect: C11 C28 C29
// Faulty: a decoded text loses its first character.
#include "Next.hpp"

const char* quarn_try_decode_string(CoreHandle value) {
  static const auto ours = NEXT(quarn_try_decode_string);
  const char* text = ours(value);
  return text != nullptr && *text != '\0' ? text + 1 : text;
}
