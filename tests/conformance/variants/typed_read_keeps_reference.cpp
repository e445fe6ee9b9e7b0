// SPDX-License-Identifier: MIT
// expect: C38
// Faulty: the int read is get and the decoder, and gives get's reference back only when it
// decodes.
#include "Next.hpp"

#include <string>

quarn_status quarn_varmap_try_get_int(CoreHandle map, const char* key, size_t key_length,
                                      int32_t* out) {
  static const auto ours = NEXT(quarn_varmap_try_get_int);
  if (map == nullptr || key == nullptr || out == nullptr) return ours(map, key, key_length, out);
  CoreHandle value = quarn_varmap_get(map, std::string(key, key_length).c_str());
  if (value == nullptr) return QUARN_STATUS_ABSENT;
  if ((quarn_try_decode_int(value, out) & 1u) == 0) return QUARN_STATUS_OTHER_KIND;
  quarn_handle_release(value);
  return QUARN_STATUS_OK;
}
