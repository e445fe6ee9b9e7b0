// SPDX-License-Identifier: MIT
// The variant map: contents and the references they hold, key order, key arrays, clones and
// concurrent use.
#include "Cases.hpp"
#include "Kit.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

class C19_Contents : public kit::Balanced {};

TEST_F(C19_Contents, SetGetContainsRemoveSizeAndClearKeepTheReferencesBalanced) {
  // The create calls in this test each hand it one reference of its own, and a set leaves that one
  // alone. So `a`, `b` and `map` are all still the test's to release at the end.
  CoreHandle map = quarn_varmap_create();
  EXPECT_EQ(quarn_varmap_size(map), 0);
  CoreHandle a = quarn_fvec3_create(1, 0, 0);
  CoreHandle b = quarn_fvec3_create(2, 0, 0);
  quarn_varmap_set(map, "x", a);
  // A count of 2 after this set gives a per_entry of 1. The check asks for at least 1 rather than
  // exactly 1, so more references per entry also pass.
  const int32_t per_entry = quarn_handle_use_count(a) - 1;  // the map's, the caller's kept
  EXPECT_GE(per_entry, 1);
  // The same handle under a second key is a second entry. Both have to go, "x" by replacement and
  // "y" by removal, before the count of `a` can be back at 1.
  quarn_varmap_set(map, "y", a);
  EXPECT_EQ(quarn_varmap_size(map), 2);
  // The answer is read from the lowest bit alone, whatever the other bits of the quarn_bool hold.
  EXPECT_TRUE(quarn_varmap_contains(map, "x") & 1u);
  EXPECT_FALSE(quarn_varmap_contains(map, "absent") & 1u);

  // A get adds a reference that belongs to the caller. Without the release below, the later check
  // that `a` is back at 1 would fail.
  CoreHandle got = quarn_varmap_get(map, "x");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(quarn_handle_type_name(got), "quarn::fvec3");
  EXPECT_EQ(quarn_fvec3_get_x(got), 1.0f);  // the same object
  // `a` was made with y = 0, so reading 5 through it shows that the map handed out the object and
  // not a copy.
  quarn_fvec3_set_y(got, 5);
  EXPECT_EQ(quarn_fvec3_get_y(a), 5.0f);
  quarn_handle_release(got);
  EXPECT_EQ(quarn_varmap_get(map, "absent"), nullptr);

  quarn_varmap_set(map, "x", b);  // replacing gives the map's reference to `a` back
  CoreHandle now = quarn_varmap_get(map, "x");
  EXPECT_EQ(quarn_fvec3_get_x(now), 2.0f);
  quarn_handle_release(now);
  quarn_varmap_remove(map, "y");
  EXPECT_FALSE(quarn_varmap_contains(map, "y") & 1u);
  EXPECT_EQ(quarn_varmap_get(map, "y"), nullptr);
  EXPECT_EQ(quarn_handle_use_count(a), 1);
  // Removing a key that is not there must leave the one remaining entry, "x", alone.
  quarn_varmap_remove(map, "absent");
  EXPECT_EQ(quarn_varmap_size(map), 1);
  quarn_varmap_clear(map);
  EXPECT_EQ(quarn_varmap_size(map), 0);
  EXPECT_FALSE(quarn_varmap_contains(map, "x") & 1u);
  EXPECT_EQ(quarn_handle_use_count(b), 1);
  for (CoreHandle h : {a, b, map}) quarn_handle_release(h);
}

TEST_F(C19_Contents, TheLastReleaseOfAMapGivesBackWhatItHolds) {
  CoreHandle outer = quarn_varmap_create();
  CoreHandle inner = quarn_varmap_create();
  CoreHandle timer = quarn_timer_create();
  quarn_varmap_set(inner, "timer", timer);
  quarn_varmap_set(outer, "inner", inner);
  // From here the entry in `outer` alone keeps `inner` alive. Releasing `outer` must therefore run
  // down two levels, to `inner` and then to the timer, for the timer's count to be 1.
  quarn_handle_release(inner);
  quarn_handle_release(outer);
  EXPECT_EQ(quarn_handle_use_count(timer), 1);
  quarn_handle_release(timer);
}

class C2_TextsIn : public kit::Balanced {};

TEST_F(C2_TextsIn, AKeyNeedOnlyLiveForTheCallAndEveryTextIsOne) {
  // The fourth key is split into two literals because a hex escape takes in every hex digit that
  // follows: written as one, the final "e" would become part of \x9f.
  const Keys keys = {"", " ", "k",
                     "gr\xc3\xbc\xc3\x9f"
                     "e",
                     std::string(1000, 'x')};
  CoreHandle map = quarn_varmap_create();
  CoreHandle value = quarn_fvec3_create(1, 2, 3);
  for (const std::string& key : keys) {
    // The buffer is overwritten right after the set and destroyed at the end of the round, so a
    // map that kept the pointer would not list the original keys below.
    std::string buffer = key;
    quarn_varmap_set(map, buffer.c_str(), value);
    buffer.assign(buffer.size(), '?');  // the core has its own copy
  }
  EXPECT_EQ(kit::keysOf(map), keys);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key.substr(0, 10));
    EXPECT_TRUE(quarn_varmap_contains(map, std::string(key).c_str()) & 1u);
    CoreHandle got = quarn_varmap_get(map, key.c_str());
    EXPECT_EQ(quarn_fvec3_get_z(got), 3.0f);
    quarn_handle_release(got);
  }
  // Five entries hold the same value, and all five must give their references back for the count
  // to be 1.
  quarn_handle_release(map);
  EXPECT_EQ(quarn_handle_use_count(value), 1);
  quarn_handle_release(value);
}

class C20_Order : public kit::Balanced {};

TEST_F(C20_Order, KeysKeepInsertionOrderAndAReplacedValueItsPlace) {
  CoreHandle map = quarn_varmap_create();
  EXPECT_EQ(kit::keysOf(map), Keys{});
  CoreHandle value = quarn_fvec3_create(0, 0, 0);
  CoreHandle other = quarn_fvec3_create(1, 1, 1);
  // The order is deliberately unsorted: a map sorted by key would list the empty key first.
  for (const char* key : {"b", "a", "c", "", "d"}) quarn_varmap_set(map, key, value);
  EXPECT_EQ(kit::keysOf(map), (Keys{"b", "a", "c", "", "d"}));
  quarn_varmap_set(map, "a", value);  // replacing keeps the place, with the same handle
  quarn_varmap_set(map, "b", other);  // or another
  EXPECT_EQ(kit::keysOf(map), (Keys{"b", "a", "c", "", "d"}));
  quarn_varmap_remove(map, "c");
  quarn_varmap_set(map, "c", value);  // back in, now last
  EXPECT_EQ(kit::keysOf(map), (Keys{"b", "a", "", "d", "c"}));
  EXPECT_EQ(quarn_varmap_size(map), 5);
  quarn_varmap_clear(map);
  EXPECT_EQ(kit::keysOf(map), Keys{});
  quarn_varmap_set(map, "z", value);
  EXPECT_EQ(kit::keysOf(map), Keys{"z"});
  EXPECT_EQ(quarn_handle_use_count(other), 1);
  for (CoreHandle h : {value, other, map}) quarn_handle_release(h);
}

class C21_KeyArray : public kit::Balanced {};

TEST_F(C21_KeyArray, IsTheCallersUntilGivenBackAndLaterChangesLeaveIt) {
  CoreHandle map = quarn_varmap_create();
  kit::setInt(map, "first", 1);
  kit::setInt(map, "second", 2);
  int32_t count = 0;
  char** array = quarn_varmap_keys(map, &count);
  ASSERT_NE(array, nullptr);
  // The array is read only after the map has been emptied and refilled, so strings that still
  // belonged to the map would show up as missing or changed.
  quarn_varmap_clear(map);
  kit::setInt(map, "other", 3);
  Keys seen;
  // A null element is skipped, since a std::string cannot be built from it. It then shows as a
  // missing key in the comparison.
  for (int32_t i = 0; i < count; ++i)
    if (array[i] != nullptr) seen.emplace_back(array[i]);
  EXPECT_EQ(seen, (Keys{"first", "second"}));
  quarn_varmap_free_keys(array, count);
  quarn_handle_release(map);
}

class C22_Clone : public kit::Balanced {};

TEST_F(C22_Clone, CopiesTheEntriesInOrderSharesTheValuesAndIsIndependent) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle v = quarn_fvec3_create(1, 2, 3);
  quarn_varmap_set(map, "first", v);
  quarn_varmap_set(map, "second", v);
  // Taken with both entries in place, so that any rise after the clone comes from the clone's own
  // references.
  const int32_t before = quarn_handle_use_count(v);
  CoreHandle copy = quarn_varmap_clone(map);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(quarn_handle_use_count(copy), 1);
  EXPECT_GT(quarn_handle_use_count(v), before);
  EXPECT_EQ(kit::keysOf(copy), (Keys{"first", "second"}));

  // One change goes to each map, a removal in the original and an addition in the copy, so that a
  // leak in either direction shows in the key lists.
  quarn_varmap_remove(map, "first");
  kit::setInt(copy, "third", 3);
  EXPECT_EQ(kit::keysOf(map), Keys{"second"});
  EXPECT_EQ(kit::keysOf(copy), (Keys{"first", "second", "third"}));
  CoreHandle shared = quarn_varmap_get(copy, "first");
  quarn_fvec3_set_x(shared, 9);  // the value itself is shared
  EXPECT_EQ(quarn_fvec3_get_x(v), 9.0f);
  quarn_handle_release(shared);

  quarn_handle_release(copy);
  quarn_handle_release(map);
  EXPECT_EQ(quarn_handle_use_count(v), 1);
  quarn_handle_release(v);
}

TEST_F(C22_Clone, SharesEveryKindOfValueWithAReferenceOfItsOwn) {
  CoreHandle map = quarn_varmap_create();
  std::vector<CoreHandle> values;
  // The type name serves as the key, so the size check below also needs the names to differ.
  // `values` keeps the order of kKinds, which lets one index serve both later.
  for (const kit::KindCase& kind : kit::kKinds) {
    values.push_back(kind.make());
    quarn_varmap_set(map, kind.type_name, values.back());
  }
  std::vector<int32_t> stored;
  // The baseline counts the test's reference and the original map's. If it is 2, the clone makes
  // it 3 and releasing the original brings it back to 2, so the clone must hold as much as the
  // original did.
  for (CoreHandle value : values) stored.push_back(quarn_handle_use_count(value));
  CoreHandle copy = quarn_varmap_clone(map);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(quarn_varmap_size(copy), static_cast<int32_t>(values.size()));
  EXPECT_EQ(kit::keysOf(copy), kit::keysOf(map));
  quarn_handle_release(map);  // the clone holds every value on its own
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(kit::kKinds[i].type_name);
    EXPECT_EQ(quarn_handle_use_count(values[i]), stored[i]);
    CoreHandle got = quarn_varmap_get(copy, kit::kKinds[i].type_name);
    EXPECT_EQ(quarn_handle_use_count(values[i]), stored[i] + 1);
    EXPECT_STREQ(quarn_handle_type_name(got), quarn_handle_type_name(values[i]));
    quarn_handle_release(got);
  }
  quarn_handle_release(copy);
  for (CoreHandle value : values) {
    EXPECT_EQ(quarn_handle_use_count(value), 1);
    quarn_handle_release(value);
  }
}

class C5_RefusedSet : public kit::Balanced {};

// Every bad shape of a set, replacing or adding: the map, its references and the value's
// stay as they were.
TEST_F(C5_RefusedSet, ChangesNeitherTheMapNorAnyReference) {
  CoreHandle map = quarn_varmap_create();
  CoreHandle value = quarn_fvec3_create(1, 2, 3);
  quarn_varmap_set(map, "a", value);
  quarn_varmap_set(map, "b", value);
  CoreHandle timer = quarn_timer_create();
  // Covers the test's own reference and those of the two entries; every refused set must leave it
  // at this number.
  const int32_t uses = quarn_handle_use_count(value);
  // The handles are borrowed: a Case takes no reference, so nothing is released through it.
  struct Case {
    const char* what;
    CoreHandle map, value;
  };
  const Case cases[] = {
      {"a null value", map, nullptr},
      {"a null map", nullptr, value},
      {"a map of another kind", timer, value},
      {"a null map and a null value", nullptr, nullptr},
      {"a map of another kind and a null value", timer, nullptr},
  };
  for (const Case& c : cases) {
    // "a" exists and would be replaced, "new" would be added, which makes ten refused sets from
    // the five shapes.
    for (const char* key : {"a", "new"}) {
      SCOPED_TRACE(std::string(c.what) + ", key " + key);
      EXPECT_TRUE(kit::setsLastError([&] { quarn_varmap_set(c.map, key, c.value); }));
      EXPECT_EQ(quarn_varmap_size(map), 2);
      EXPECT_EQ(kit::keysOf(map), (Keys{"a", "b"}));
      EXPECT_EQ(quarn_handle_use_count(value), uses);
      EXPECT_EQ(quarn_handle_use_count(timer), 1);
      EXPECT_EQ(quarn_handle_use_count(map), 1);
    }
  }
  CoreHandle got = quarn_varmap_get(map, "a");
  EXPECT_EQ(quarn_fvec3_get_z(got), 3.0f);
  quarn_handle_release(got);
  for (CoreHandle h : {map, timer}) quarn_handle_release(h);
  EXPECT_EQ(quarn_handle_use_count(value), 1);
  quarn_handle_release(value);
}

class C4_Threads : public kit::Balanced {};

TEST_F(C4_Threads, EightThreadsOnOneMapLeaveItConsistent) {
  CoreHandle map = quarn_varmap_create();
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  // Every value stored is one the test holds, each thread's decoding as its number, so that a
  // reference lost or kept on any path of a concurrent set, replacement, removal or clone
  // shows in a count.
  constexpr std::size_t kValues = 16;
  std::vector<std::vector<CoreHandle>> values(kThreads);
  // The handles are made before any thread starts, and the vectors are only read from then on, so
  // they need no lock. All 16 of a thread decode to the same number, whichever one its own key
  // holds at the time.
  for (int t = 0; t < kThreads; ++t)
    for (std::size_t k = 0; k < kValues; ++k) values[t].push_back(quarn_encode_int(t));
  std::atomic<bool> malformed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it. The rest is captured by reference, which
    // holds because the threads are joined before those variables go.
    threads.emplace_back([&, t] {
      const std::string own = "own" + std::to_string(t);
      const std::vector<CoreHandle>& mine = values[t];
      for (int i = 0; i < kRounds; ++i) {
        const std::string shared = "shared" + std::to_string(i % 16);
        quarn_varmap_set(map, shared.c_str(), mine[static_cast<std::size_t>(i) % kValues]);
        // The index is one ahead of the shared key's, so a replacement brings in another handle
        // than the round before: in round 15 the shared key gets handle 15 and the own key handle
        // 0.
        quarn_varmap_set(map, own.c_str(), mine[static_cast<std::size_t>(i + 1) % kValues]);
        if (CoreHandle got = quarn_varmap_get(map, own.c_str())) {
          int32_t value = -1;
          if (!(quarn_try_decode_int(got, &value) & 1u) || value != t) malformed = true;
          quarn_handle_release(got);
        } else {
          malformed = true;  // only this thread removes its own key, after the get
        }
        // Null is no error here, unlike for the own key: another thread may have removed the
        // shared key since the set.
        if (CoreHandle got = quarn_varmap_get(map, shared.c_str())) quarn_handle_release(got);
        // 3 and 16 have no common factor, so within 48 rounds each shared key has had its turn at
        // being removed.
        if (i % 3 == 0) quarn_varmap_remove(map, shared.c_str());
        // After a removal the next round's set adds the key again instead of replacing its value,
        // so both paths run.
        if (i % 5 == 0) quarn_varmap_remove(map, own.c_str());
        if (i % 50 == 0) {
          // Other threads keep changing the map meanwhile, so the number of keys is unknown, but
          // each must be a whole name of one of the two forms.
          for (const std::string& key : kit::keysOf(map))
            if (key.rfind("shared", 0) != 0 && key.rfind("own", 0) != 0) malformed = true;
          quarn_handle_release(quarn_varmap_clone(map));
        }
      }
      // Puts the own key in whatever the last round did: one divisible by 5 would have left it
      // removed, and the check after the join needs it.
      quarn_varmap_set(map, own.c_str(), mine[0]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(malformed);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_TRUE(quarn_varmap_contains(map, ("own" + std::to_string(t)).c_str()) & 1u);
  // Which shared keys survive depends on how the threads interleaved, so the size is compared with
  // the key list and not with a fixed number.
  EXPECT_EQ(quarn_varmap_size(map), static_cast<int32_t>(kit::keysOf(map).size()));
  // The map must go before the counts are read, as its remaining entries still hold some of the
  // values.
  quarn_handle_release(map);
  for (const std::vector<CoreHandle>& mine : values) {
    for (CoreHandle value : mine) {
      EXPECT_EQ(quarn_handle_use_count(value), 1);
      quarn_handle_release(value);
    }
  }
}

}  // namespace
