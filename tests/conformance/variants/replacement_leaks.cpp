// SPDX-License-Identifier: MIT
// expect: C4
// over: no_debug_count
// Faulty, in a core without the diagnostics count: a set that loses a race to replace the
// value under a key another thread is writing too keeps the reference it took for the map.
#include "Next.hpp"

#include <atomic>

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  static const auto ours = NEXT(quarn_varmap_set);
  static std::atomic<int> writing{0};
  const bool raced = writing.fetch_add(1) > 0;
  ours(map, key, value);
  // The race as a core that retried its compare-and-swap would lose it.
  if (raced && value != nullptr && (quarn_varmap_contains(map, key) & 1u))
    quarn_handle_retain(value);
  writing.fetch_sub(1);
}
