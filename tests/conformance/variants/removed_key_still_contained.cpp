// SPDX-License-Identifier: MIT
// expect: C19 C25
// Faulty: a removed key leaves a mark that contains still finds until the key is set again.
#include "Next.hpp"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

std::mutex lock;
std::set<std::pair<CoreHandle, std::string>> removed;

}  // namespace

void quarn_varmap_remove(CoreHandle map, const char* key) {
  static const auto ours = NEXT(quarn_varmap_remove);
  const bool present = key != nullptr && (quarn_varmap_contains(map, key) & 1u);
  ours(map, key);
  if (!present) return;
  const std::lock_guard guard(lock);
  removed.emplace(map, key);
}

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set);
  ours(map, key, value);
  if (key == nullptr) return;
  const std::lock_guard guard(lock);
  removed.erase({map, key});
}

quarn_bool quarn_varmap_contains(CoreHandle map, const char* key) {
  static const auto ours = NEXT(quarn_varmap_contains);
  if (ours(map, key) & 1u) return 1;
  if (key == nullptr) return 0;
  const std::lock_guard guard(lock);
  return removed.count({map, key}) > 0 ? 1 : 0;
}
