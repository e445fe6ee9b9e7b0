// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: a decoder refusing a value (not a bad handle) writes zero.
#include "Next.hpp"

template <class T>
quarn_bool zeroOnRefusal(quarn_bool (*ours)(CoreHandle, T*), CoreHandle value, T* out) {
  const quarn_bool decoded = ours(value, out);
  if (!(decoded & 1u) && value != nullptr && out != nullptr) *out = 0;
  return decoded;
}

quarn_bool quarn_try_decode_int(CoreHandle value, int32_t* out) {
  static const auto ours = NEXT(quarn_try_decode_int);
  return zeroOnRefusal(ours, value, out);
}

quarn_bool quarn_try_decode_float(CoreHandle value, float* out) {
  static const auto ours = NEXT(quarn_try_decode_float);
  return zeroOnRefusal(ours, value, out);
}

quarn_bool quarn_try_decode_double(CoreHandle value, double* out) {
  static const auto ours = NEXT(quarn_try_decode_double);
  return zeroOnRefusal(ours, value, out);
}
