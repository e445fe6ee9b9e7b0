// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: an integer does not decode as a float.
#include "Next.hpp"

quarn_bool quarn_try_decode_float(CoreHandle value, float* out) {
  static const auto ours = NEXT(quarn_try_decode_float);
  int32_t as_int = 0;
  if (quarn_try_decode_int(value, &as_int) & 1u) return 0;
  return ours(value, out);
}
