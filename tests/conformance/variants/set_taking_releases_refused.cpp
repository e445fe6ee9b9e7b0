// SPDX-License-Identifier: MIT
// expect: C39
// Faulty: a refused set that takes the caller's reference over gives it back all the same.
#include "Next.hpp"

quarn_status quarn_varmap_set_taking(CoreHandle map, const char* key, size_t key_length,
                                     CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set_taking);
  const quarn_status status = ours(map, key, key_length, value);
  if (status != QUARN_STATUS_OK && value != nullptr) quarn_handle_release(value);
  return status;
}
