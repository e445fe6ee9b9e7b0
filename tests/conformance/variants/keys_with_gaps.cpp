// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: the key array has a null entry before each key (a core whose
// array mirrors a table with free slots).
#include "Next.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex arrays_lock;
std::map<char**, std::pair<char**, int32_t>> ours_of;  // our array, with ours and its count

}  // namespace

char** quarn_varmap_keys(CoreHandle map, int32_t* count) {
  static const auto ours = NEXT(quarn_varmap_keys);
  int32_t their_count = 0;
  char** keys = ours(map, &their_count);
  if (keys == nullptr) {
    *count = their_count;
    return nullptr;
  }
  auto* gapped = new char*[2 * static_cast<std::size_t>(their_count)];
  for (int32_t i = 0; i < their_count; ++i) {
    gapped[2 * i] = nullptr;
    gapped[2 * i + 1] = keys[i];
  }
  const std::lock_guard lock(arrays_lock);
  ours_of[gapped] = {keys, their_count};
  *count = 2 * their_count;
  return gapped;
}

void quarn_varmap_free_keys(char** keys, int32_t count) {
  static const auto ours = NEXT(quarn_varmap_free_keys);
  std::pair<char**, int32_t> theirs{nullptr, 0};
  {
    const std::lock_guard lock(arrays_lock);
    const auto found = ours_of.find(keys);
    if (found == ours_of.end() || 2 * found->second.second != count) std::abort();
    theirs = found->second;
    ours_of.erase(found);
  }
  delete[] keys;
  ours(theirs.first, theirs.second);
}
