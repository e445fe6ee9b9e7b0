// SPDX-License-Identifier: MIT
// expect: C30 C38
// Faulty: a vector decodes as an integer, so the binding would hand a callable a number (and
// our typed read, which does not ask that decoder, no longer gives what it gives).
#include "Next.hpp"

#include <cstring>

quarn_bool quarn_try_decode_int(CoreHandle value, int32_t* out) {
  static const auto ours = NEXT(quarn_try_decode_int);
  const char* name = quarn_handle_type_name(value);
  if (name != nullptr && std::strcmp(name, "quarn::fvec3") == 0) {
    *out = 1;
    return 1;
  }
  return ours(value, out);
}
