// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: the last error without the function's name in front.
#include "Next.hpp"

#include <cstring>

const char* quarn_get_last_error(void) {
  static const auto ours = NEXT(quarn_get_last_error);
  const char* text = ours();
  const char* reason = text != nullptr ? std::strstr(text, ": ") : nullptr;
  return reason != nullptr ? reason + 2 : text;
}
