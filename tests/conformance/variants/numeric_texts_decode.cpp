// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: a text that is a whole decimal integer also decodes as an int.
#include "Next.hpp"

#include <cerrno>
#include <cstdlib>

quarn_bool quarn_try_decode_int(CoreHandle value, int32_t* out) {
  static const auto ours = NEXT(quarn_try_decode_int);
  if (ours(value, out) & 1u) return 1;
  const char* text = value != nullptr ? quarn_try_decode_string(value) : nullptr;
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) return 0;
  *out = static_cast<int32_t>(parsed);
  return 1;
}
