// SPDX-License-Identifier: MIT
// expect: conforms
// Conforming: the fast paths made of required calls (get, the decoders in the binding's
// order, release; set, release), as a vendor may first provide them.
#include "Next.hpp"

#include <string>

namespace {

template <class Out>
quarn_status readAs(CoreHandle map, const char* key, size_t key_length, Out* out, int kind) {
  // Refused through a required call that refuses the same, and sets the last error.
  if (key == nullptr || !isKind(map, "quarn::varmap::VarMap")) {
    quarn_varmap_get(map, key);  // null
    return QUARN_STATUS_BAD_ARGUMENTS;
  }
  if (out == nullptr) {
    quarn_try_decode_int(map, nullptr);  // our decoders refuse a null output pointer
    return QUARN_STATUS_BAD_ARGUMENTS;
  }
  CoreHandle value = quarn_varmap_get(map, std::string(key, key_length).c_str());
  if (value == nullptr) return QUARN_STATUS_ABSENT;
  int32_t i = 0;
  float f = 0;
  double d = 0;
  const int first = (quarn_try_decode_int(value, &i) & 1u) != 0      ? 0
                    : (quarn_try_decode_float(value, &f) & 1u) != 0  ? 1
                    : (quarn_try_decode_double(value, &d) & 1u) != 0 ? 2
                                                                     : 3;
  quarn_handle_release(value);
  if (first != kind) return QUARN_STATUS_OTHER_KIND;
  *out = static_cast<Out>(kind == 0 ? i : kind == 1 ? f : d);
  return QUARN_STATUS_OK;
}

}  // namespace

quarn_status quarn_varmap_try_get_int(CoreHandle map, const char* key, size_t key_length,
                                      int32_t* out) {
  return readAs(map, key, key_length, out, 0);
}

quarn_status quarn_varmap_try_get_float(CoreHandle map, const char* key, size_t key_length,
                                        float* out) {
  return readAs(map, key, key_length, out, 1);
}

quarn_status quarn_varmap_try_get_double(CoreHandle map, const char* key, size_t key_length,
                                         double* out) {
  return readAs(map, key, key_length, out, 2);
}

quarn_status quarn_varmap_set_taking(CoreHandle map, const char* key, size_t key_length,
                                     CoreHandle value) {
  if (key == nullptr || value == nullptr || !isKind(map, "quarn::varmap::VarMap")) {
    quarn_varmap_set(map, key, value);  // refuses, with the last error
    return QUARN_STATUS_BAD_ARGUMENTS;
  }
  quarn_varmap_set(map, std::string(key, key_length).c_str(), value);
  quarn_handle_release(value);
  return QUARN_STATUS_OK;
}
