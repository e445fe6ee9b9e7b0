// SPDX-License-Identifier: MIT
// expect: C16
// Faulty: looking up a missing key counts as a failure and sets the last error.
#include "Next.hpp"

CoreHandle quarn_varmap_get(CoreHandle map, const char* key) {
  static const auto ours = NEXT(quarn_varmap_get);
  CoreHandle found = ours(map, key);
  if (found == nullptr) ours(nullptr, key);  // which sets the error
  return found;
}
