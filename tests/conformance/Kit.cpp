// SPDX-License-Identifier: MIT
#include "Kit.hpp"

#include <dlfcn.h>

#include <thread>

namespace kit {

// Support for tests that call the core's C functions directly, built around a count of live
// objects that Balanced::TearDown compares with its baseline. The count comes from a function
// looked up at run time, so where that is absent the comparison is skipped.
void* optionalFunction(const char* name) { return dlsym(RTLD_DEFAULT, name); }

std::optional<std::int64_t> liveObjects() {
  using Count = std::int64_t (*)();
  // Looked up once: the whole process sees one set of libraries.
  static const auto count =
      reinterpret_cast<Count>(optionalFunction("quarn_debug_live_object_count"));
  if (count == nullptr) return std::nullopt;
  return count();
}

bool setsLastError(const std::function<void()>& call) {
  bool set = false;
  // The last error belongs to a thread, so a new one starts without any left by earlier calls.
  std::thread([&] {
    call();
    set = quarn_get_last_error() != nullptr;
  }).join();
  return set;
}

std::vector<std::string> keysOf(CoreHandle map) {
  std::int32_t count = 0;
  char** array = quarn_varmap_keys(map, &count);
  std::vector<std::string> keys;
  if (array == nullptr) return keys;
  for (std::int32_t i = 0; i < count; ++i)
    if (array[i] != nullptr) keys.emplace_back(array[i]);
  // Freed only now that the strings are copied, null entries skipped.
  quarn_varmap_free_keys(array, count);
  return keys;
}

void setInt(CoreHandle map, const char* key, std::int32_t value) {
  CoreHandle encoded = quarn_encode_int(value);
  quarn_varmap_set(map, key, encoded);
  quarn_handle_release(encoded);
}

// With a baseline of 10 and `more` 2, exactly 12 must be alive.
void expectLiveObjects(const std::optional<std::int64_t>& baseline, std::int64_t more) {
  if (baseline) {
    EXPECT_EQ(liveObjects(), *baseline + more) << "live objects";
  }
}

void Balanced::TearDown() { expectLiveObjects(baseline_); }

}  // namespace kit
