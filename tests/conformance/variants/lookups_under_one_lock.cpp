// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: every lookup of every map takes one process-wide lock.
#include "Next.hpp"

#include <mutex>

namespace {

std::mutex lookups;

}  // namespace

CoreHandle quarn_varmap_get(CoreHandle map, const char* key) {
  static const auto ours = NEXT(quarn_varmap_get);
  const std::lock_guard lock(lookups);
  return ours(map, key);
}

quarn_bool quarn_varmap_contains(CoreHandle map, const char* key) {
  static const auto ours = NEXT(quarn_varmap_contains);
  const std::lock_guard lock(lookups);
  return ours(map, key);
}

int32_t quarn_varmap_size(CoreHandle map) {
  static const auto ours = NEXT(quarn_varmap_size);
  const std::lock_guard lock(lookups);
  return ours(map);
}
