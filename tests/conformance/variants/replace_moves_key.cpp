// SPDX-License-Identifier: MIT
// expect: C20
// Faulty: replacing a key's value with another handle takes the old entry out and appends a
// new one, so the key moves to the end (the same handle again is left alone).
#include "Next.hpp"

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set);
  CoreHandle old = value != nullptr ? quarn_varmap_get(map, key) : nullptr;
  if (old != nullptr) {
    if (old != value) quarn_varmap_remove(map, key);
    quarn_handle_release(old);
  }
  ours(map, key, value);
}
