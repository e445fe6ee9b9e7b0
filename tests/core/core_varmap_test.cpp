// SPDX-License-Identifier: MIT
// The core's variant map: order, ownership of values, cloning, key lists and concurrent use.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every test must leave the core with as many live objects as it found.
class CoreVarMap : public testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(quarn_debug_live_object_count(), baseline_); }

  static std::vector<std::string> keys(CoreHandle map) {
    int32_t count = 0;
    char** array = quarn_varmap_keys(map, &count);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i) out.emplace_back(array[i] ? array[i] : "(null)");
    quarn_varmap_free_keys(array, count);
    return out;
  }

  // Stores an encoded int; the map keeps its own reference, so ours goes back at once.
  static void set_int(CoreHandle map, const std::string& key, int32_t value) {
    CoreHandle encoded = quarn_encode_int(value);
    quarn_varmap_set(map, key.c_str(), encoded);
    quarn_handle_release(encoded);
  }

private:
  const int64_t baseline_ = quarn_debug_live_object_count();
};

using Keys = std::vector<std::string>;

TEST_F(CoreVarMap, KeepsKeysInInsertionOrder) {
  CoreHandle map = quarn_varmap_create();
  int32_t count = 9;
  EXPECT_EQ(quarn_varmap_keys(map, &count), nullptr);
  EXPECT_EQ(count, 0);

  CoreHandle value = quarn_fvec3_create(0, 0, 0);
  for (const char* key : {"b", "a", "c", "", "d"}) quarn_varmap_set(map, key, value);
  quarn_varmap_set(map, "a", value);  // replacing keeps the place
  quarn_varmap_remove(map, "c");
  quarn_varmap_remove(map, "absent");
  quarn_varmap_set(map, "c", value);  // back in, now last
  EXPECT_EQ(keys(map), (Keys{"b", "a", "", "d", "c"}));
  EXPECT_EQ(quarn_varmap_size(map), 5);
  EXPECT_TRUE(quarn_varmap_contains(map, ""));
  EXPECT_FALSE(quarn_varmap_contains(map, "absent"));

  quarn_varmap_clear(map);
  EXPECT_EQ(quarn_varmap_size(map), 0);
  EXPECT_EQ(keys(map), Keys{});
  quarn_varmap_set(map, "z", value);
  EXPECT_EQ(keys(map), Keys{"z"});
  quarn_handle_release(value);
  quarn_handle_release(map);
}

TEST_F(CoreVarMap, HoldsOneReferencePerEntryAndGivesItBackWhenTheEntryGoes) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle a = quarn_fvec3_create(1, 0, 0);
  CoreHandle b = quarn_fvec3_create(2, 0, 0);
  quarn_varmap_set(map, "x", a);
  quarn_varmap_set(map, "y", a);
  EXPECT_EQ(quarn_handle_use_count(a), 3);

  CoreHandle got = quarn_varmap_get(map, "x");
  EXPECT_EQ(got, a);
  EXPECT_EQ(quarn_handle_use_count(a), 4);  // the reader's own reference
  quarn_handle_release(got);
  EXPECT_EQ(quarn_varmap_get(map, "absent"), nullptr);

  quarn_varmap_set(map, "x", b);  // replaced
  EXPECT_EQ(quarn_handle_use_count(a), 2);
  EXPECT_EQ(quarn_handle_use_count(b), 2);
  quarn_varmap_set(map, "x", b);  // the same value again
  EXPECT_EQ(quarn_handle_use_count(b), 2);
  quarn_varmap_remove(map, "y");
  EXPECT_EQ(quarn_handle_use_count(a), 1);
  quarn_varmap_clear(map);
  EXPECT_EQ(quarn_handle_use_count(b), 1);
  quarn_handle_release(a);
  quarn_handle_release(b);
  quarn_handle_release(map);
}

TEST_F(CoreVarMap, LastReleaseOfAMapFreesEverythingItHolds) {
  CoreHandle outer = quarn_varmap_create();
  CoreHandle inner = quarn_varmap_create();
  CoreHandle timer = quarn_timer_create();
  quarn_varmap_set(inner, "timer", timer);
  quarn_varmap_set(outer, "inner", inner);
  CoreHandle text = quarn_encode_string("text");
  quarn_varmap_set(outer, "text", text);
  quarn_handle_release(text);
  quarn_handle_release(timer);
  quarn_handle_release(inner);
  quarn_handle_release(outer);  // the fixture checks that all four objects are gone
}

TEST_F(CoreVarMap, CloneCopiesEntriesAndSharesTheValues) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle v = quarn_fvec3_create(1, 2, 3);
  quarn_varmap_set(map, "first", v);
  quarn_varmap_set(map, "second", v);
  CoreHandle copy = quarn_varmap_clone(map);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, map);
  EXPECT_EQ(keys(copy), (Keys{"first", "second"}));
  EXPECT_EQ(quarn_handle_use_count(v), 5);

  quarn_varmap_remove(map, "first");  // the copy is independent of the original
  quarn_varmap_set(copy, "third", v);
  EXPECT_EQ(keys(map), Keys{"second"});
  EXPECT_EQ(keys(copy), (Keys{"first", "second", "third"}));
  CoreHandle shared = quarn_varmap_get(copy, "first");
  EXPECT_EQ(shared, v);
  quarn_handle_release(shared);

  quarn_handle_release(copy);
  EXPECT_EQ(quarn_handle_use_count(v), 2);
  quarn_handle_release(map);
  EXPECT_EQ(quarn_handle_use_count(v), 1);
  quarn_handle_release(v);
}

TEST_F(CoreVarMap, RejectsNullKeysAndValuesWithoutChangingTheMap) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle v = quarn_fvec3_create(0, 0, 0);
  quarn_varmap_set(map, nullptr, v);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_varmap_set: null key");
  quarn_varmap_set(map, "k", nullptr);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_varmap_set: null value for key 'k'");
  EXPECT_EQ(quarn_varmap_get(map, nullptr), nullptr);
  EXPECT_STREQ(quarn_get_last_error(), "quarn_varmap_get: null key");
  EXPECT_EQ(quarn_varmap_keys(map, nullptr), nullptr);
  EXPECT_EQ(quarn_varmap_size(map), 0);
  EXPECT_EQ(quarn_handle_use_count(v), 1);
  quarn_varmap_free_keys(nullptr, 3);  // harmless
  quarn_handle_release(v);
  quarn_handle_release(map);
}

TEST_F(CoreVarMap, StaysConsistentWhenEightThreadsHammerOneMap) {
  CoreHandle map = quarn_varmap_create();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<bool> malformed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = "own" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string shared = "shared" + std::to_string(i % 16);
        set_int(map, shared, i);
        set_int(map, own, t);
        if (CoreHandle got = quarn_varmap_get(map, own.c_str())) {
          int32_t value = -1;
          if (!quarn_try_decode_int(got, &value) || value != t) malformed = true;
          quarn_handle_release(got);
        } else {
          malformed = true;  // only this thread removes its own key, after the get
        }
        if (CoreHandle got = quarn_varmap_get(map, shared.c_str())) quarn_handle_release(got);
        if (i % 3 == 0) quarn_varmap_remove(map, shared.c_str());
        if (i % 5 == 0) quarn_varmap_remove(map, own.c_str());
        if (i % 50 == 0) {
          int32_t count = 0;
          char** array = quarn_varmap_keys(map, &count);
          for (int32_t k = 0; k < count; ++k)
            if (array[k] == nullptr || (array[k][0] != 's' && array[k][0] != 'o')) malformed = true;
          quarn_varmap_free_keys(array, count);
          quarn_handle_release(quarn_varmap_clone(map));
        }
      }
      set_int(map, own, t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(malformed);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(quarn_varmap_contains(map, ("own" + std::to_string(t)).c_str()));
  EXPECT_EQ(quarn_varmap_size(map), static_cast<int32_t>(keys(map).size()));
  quarn_handle_release(map);
}

}  // namespace
