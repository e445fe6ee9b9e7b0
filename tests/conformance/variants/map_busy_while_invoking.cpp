// SPDX-License-Identifier: MIT
// expect: C25
// Faulty: a map is busy while an invocation without arguments runs on it: a set on it is
// refused (the core would hold the map's lock across the entry point, and try it).
#include "Next.hpp"

#include <mutex>
#include <set>

namespace {

std::mutex lock;
std::multiset<CoreHandle> invoking;

}  // namespace

void quarn_varmap_invoke_callback(CoreHandle map, const char* name) {
  static const auto ours = NEXT(quarn_varmap_invoke_callback);
  {
    const std::lock_guard guard(lock);
    invoking.insert(map);
  }
  ours(map, name);
  const std::lock_guard guard(lock);
  invoking.erase(invoking.find(map));
}

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set);
  bool busy = false;
  {
    const std::lock_guard guard(lock);
    busy = invoking.count(map) > 0;
  }
  ours(busy ? nullptr : map, key, value);
}
