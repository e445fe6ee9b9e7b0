// SPDX-License-Identifier: MIT
// The core's variant map, its own choices: one reference per entry, no array for no keys,
// null keys and values refused, and a table moved to the next one in steps.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

// Every test must leave the core with as many live objects as it found.
class CoreVarMap : public testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(quarn_debug_live_object_count(), baseline_); }

private:
  const int64_t baseline_ = quarn_debug_live_object_count();
};

// The kit checks the order; no array at all for an empty map is ours.
TEST_F(CoreVarMap, AnEmptyMapGivesNoKeyArray) {
  CoreHandle map = quarn_varmap_create();
  int32_t count = 9;
  EXPECT_EQ(quarn_varmap_keys(map, &count), nullptr);
  EXPECT_EQ(count, 0);
  CoreHandle value = quarn_fvec3_create(0, 0, 0);
  quarn_varmap_set(map, "z", value);
  quarn_varmap_remove(map, "z");
  quarn_handle_release(value);
  EXPECT_EQ(quarn_varmap_keys(map, &count), nullptr);
  EXPECT_EQ(count, 0);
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

// A map taking and losing keys while its table moves to a larger or a smaller one, a step per
// writer call: the oldest keys go (the move's next entry among them, before any has moved),
// the newest of the old ones go (not yet moved) and keys come; once the move is done the map
// holds exactly the keys it should, in their order, each with its value, and the removed keys
// come back as new ones.
TEST_F(CoreVarMap, KeysAddedAndRemovedWhileTheTableMovesAreAllAsTheyShouldBe) {
  struct Case {
    const char* move;
    int filled;   // keys k0, k1, ...
    int thinned;  // then removed from the middle, so that the next remove starts a shrink
    int rounds;   // of one key added and two removed
  };
  // A table of 8,192 slots starts moving when its 6,145th key comes, one of 2,048 when it is
  // left with 255 keys.
  const Case cases[] = {
      {"grow", 6144, 0, 600},
      {"shrink", 1500, 1244, 100},
  };
  const auto set = [](CoreHandle map, const std::string& key, int32_t value) {
    CoreHandle encoded = quarn_encode_int(value);
    quarn_varmap_set(map, key.c_str(), encoded);
    quarn_handle_release(encoded);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    CoreHandle map = quarn_varmap_create();
    std::deque<std::string> old_keys;
    std::vector<std::string> gone;
    for (int i = 0; i < c.filled; ++i) {
      old_keys.push_back("k" + std::to_string(i));
      set(map, old_keys.back(), i);
    }
    for (int i = 0; i < c.thinned; ++i) {
      const auto middle = old_keys.begin() + static_cast<std::ptrdiff_t>(old_keys.size() / 2);
      quarn_varmap_remove(map, middle->c_str());
      gone.push_back(*middle);
      old_keys.erase(middle);
    }
    std::vector<std::string> new_keys;
    for (int i = 0; i < c.rounds; ++i) {
      new_keys.push_back("n" + std::to_string(i));
      set(map, new_keys.back(), -i);
      for (bool oldest : {true, false}) {
        std::string& key = oldest ? old_keys.front() : old_keys.back();
        quarn_varmap_remove(map, key.c_str());
        gone.push_back(key);
        oldest ? old_keys.pop_front() : old_keys.pop_back();
      }
    }
    std::vector<std::string> expected(old_keys.begin(), old_keys.end());
    expected.insert(expected.end(), new_keys.begin(), new_keys.end());
    const auto value_of = [](const std::string& key) {
      const int32_t n = std::stoi(key.substr(1));
      return key[0] == 'k' ? n : -n;
    };
    const auto check = [&] {
      int32_t count = 0;
      char** keys = quarn_varmap_keys(map, &count);
      const std::vector<std::string> listed(keys, keys + count);
      quarn_varmap_free_keys(keys, count);
      EXPECT_EQ(listed, expected);
      EXPECT_EQ(quarn_varmap_size(map), static_cast<int32_t>(expected.size()));
      int faults = 0;
      for (const std::string& key : expected) {
        CoreHandle value = quarn_varmap_get(map, key.c_str());
        int32_t decoded = 0;
        if (value == nullptr || !quarn_try_decode_int(value, &decoded) || decoded != value_of(key))
          ++faults;
        if (value != nullptr) quarn_handle_release(value);
      }
      EXPECT_EQ(faults, 0);
    };
    check();
    for (const std::string& key : gone) {
      set(map, key, value_of(key));
      expected.push_back(key);
    }
    check();
    quarn_handle_release(map);
  }
  // Cleared or let go in the middle of a move, a map gives back the table being filled too
  // (LeakSanitizer's check at exit).
  for (const bool cleared : {true, false}) {
    CoreHandle map = quarn_varmap_create();
    for (int i = 0; i <= 6144; ++i) set(map, "k" + std::to_string(i), i);
    if (cleared) {
      quarn_varmap_clear(map);
      set(map, "k0", 0);
      EXPECT_EQ(quarn_varmap_size(map), 1);
    }
    quarn_handle_release(map);
  }
}

}  // namespace
