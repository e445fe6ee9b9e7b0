// SPDX-License-Identifier: MIT
// expect: C2 C20
// Faulty: the empty text is no key: storing under it is refused.
#include "Next.hpp"

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set);
  ours(key != nullptr && *key == '\0' ? nullptr : map, key, value);
}
