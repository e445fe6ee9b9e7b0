// SPDX-License-Identifier: MIT
// expect: C39
// Faulty: the set that is to take the caller's reference over takes one of its own, as
// quarn_varmap_set does, and the caller's is never given back.
#include "Next.hpp"

#include <string>

quarn_status quarn_varmap_set_taking(CoreHandle map, const char* key, size_t key_length,
                                     CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set_taking);
  if (map == nullptr || key == nullptr || value == nullptr) {
    return ours(map, key, key_length, value);
  }
  quarn_varmap_set(map, std::string(key, key_length).c_str(), value);
  return QUARN_STATUS_OK;
}
