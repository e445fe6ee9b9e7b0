// SPDX-License-Identifier: MIT
// expect: C38
// Faulty: the float read takes the key up to its NUL, not its length.
#include "Next.hpp"

#include <cstring>

quarn_status quarn_varmap_try_get_float(CoreHandle map, const char* key, size_t key_length,
                                        float* out) {
  static const auto ours = NEXT(quarn_varmap_try_get_float);
  return ours(map, key, key != nullptr ? std::strlen(key) : key_length, out);
}
