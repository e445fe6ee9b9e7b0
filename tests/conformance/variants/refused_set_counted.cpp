// SPDX-License-Identifier: MIT
// expect: C5
// Faulty: the size is a count that a set raises before it checks the value, so a refused set
// of a null value still counts.
#include "Next.hpp"

#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex counts_lock;
std::map<CoreHandle, int32_t> refused;  // per map, the refused sets counted

}  // namespace

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set);
  const char* kind = quarn_handle_type_name(map);
  if (value == nullptr && kind != nullptr && std::strcmp(kind, "quarn::varmap::VarMap") == 0 &&
      key != nullptr && !(quarn_varmap_contains(map, key) & 1u)) {
    const std::lock_guard lock(counts_lock);
    ++refused[map];
  }
  ours(map, key, value);
}

int32_t quarn_varmap_size(CoreHandle map) {
  static const auto ours = NEXT(quarn_varmap_size);
  const std::lock_guard lock(counts_lock);
  const auto found = refused.find(map);
  return ours(map) + (found != refused.end() ? found->second : 0);
}
