// SPDX-License-Identifier: MIT
// expect: C13 C22
// Faulty: a clone copies the maps among the values, deeply, instead of sharing them.
#include "Next.hpp"

#include <cstring>
#include <string>
#include <vector>

CoreHandle quarn_varmap_clone(CoreHandle map) {
  static const auto ours = NEXT(quarn_varmap_clone);
  CoreHandle copy = ours(map);
  int32_t count = 0;
  char** keys = copy != nullptr ? quarn_varmap_keys(copy, &count) : nullptr;
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i)
    if (keys[i] != nullptr) names.emplace_back(keys[i]);
  if (keys != nullptr) quarn_varmap_free_keys(keys, count);
  for (const std::string& name : names) {
    CoreHandle value = quarn_varmap_get(copy, name.c_str());
    if (std::strcmp(quarn_handle_type_name(value), "quarn::varmap::VarMap") == 0) {
      CoreHandle inner = quarn_varmap_clone(value);
      quarn_varmap_set(copy, name.c_str(), inner);
      quarn_handle_release(inner);
    }
    quarn_handle_release(value);
  }
  return copy;
}
