// SPDX-License-Identifier: MIT
// expect: C38
// Faulty: the double read takes every value the double decoder accepts (an int, a float),
// which the binding reads as an int or a float.
#include "Next.hpp"

#include <string>

quarn_status quarn_varmap_try_get_double(CoreHandle map, const char* key, size_t key_length,
                                         double* out) {
  static const auto ours = NEXT(quarn_varmap_try_get_double);
  const quarn_status status = ours(map, key, key_length, out);
  if (status != QUARN_STATUS_OTHER_KIND) return status;
  CoreHandle value = quarn_varmap_get(map, std::string(key, key_length).c_str());
  const bool decodes = (quarn_try_decode_double(value, out) & 1u) != 0;
  quarn_handle_release(value);
  return decodes ? QUARN_STATUS_OK : QUARN_STATUS_OTHER_KIND;
}
