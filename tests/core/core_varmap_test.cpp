// SPDX-License-Identifier: MIT
// The core's variant map, its own choices: one reference per entry, no array for no keys,
// null keys and values refused.
#include "quarn_core.h"

#include <gtest/gtest.h>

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

}  // namespace
