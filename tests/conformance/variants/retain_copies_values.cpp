// SPDX-License-Identifier: MIT
// expect: C12 C15
// Faulty: retaining an encoded int gives a new value holding the same number instead of one
// more reference to the same object.
#include "Next.hpp"

#include <cstring>

CoreHandle quarn_handle_retain(CoreHandle handle) {
  static const auto ours = NEXT(quarn_handle_retain);
  const char* kind = quarn_handle_type_name(handle);
  int32_t number = 0;
  if (kind != nullptr && std::strcmp(kind, "quarn::value::Int") == 0 &&
      (quarn_try_decode_int(handle, &number) & 1u))
    return quarn_encode_int(number);
  return ours(handle);
}
