// SPDX-License-Identifier: MIT
// expect: C2 C5 C20 C21 C22
// Faulty: gives the keys in reverse insertion order.
#include "Next.hpp"

#include <algorithm>

char** quarn_varmap_keys(CoreHandle map, int32_t* count) {
  static const auto ours = NEXT(quarn_varmap_keys);
  char** keys = ours(map, count);
  if (keys != nullptr) std::reverse(keys, keys + *count);
  return keys;
}
