// SPDX-License-Identifier: MIT
// The map's lock-free paths: what readers may see while writers replace, remove and clear
// (keys() included, also when copied from the keys an earlier lister kept);
// writers that replace values without the lock against those that remove, clear and clone;
// and that the writers' counts are settled as soon as their calls return.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include "Sanitizers.hpp"
#include "Scale.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> keys_of(CoreHandle map) {
  int32_t count = 0;
  char** array = quarn_varmap_keys(map, &count);
  std::vector<std::string> out(array, array + count);
  quarn_varmap_free_keys(array, count);
  return out;
}

void set_int(CoreHandle map, const char* key, int32_t value) {
  CoreHandle encoded = quarn_encode_int(value);
  quarn_varmap_set(map, key, encoded);
  quarn_handle_release(encoded);
}

// A value whose only reference is its map's goes the moment a writer lets go of it, however
// its memory is reclaimed; one that the caller also holds is down to the caller's reference.
TEST(CoreVarMapReaders, CountsAreSettledWhenTheWriterCallReturns) {
  struct Case {
    const char* writer;
    std::function<void(CoreHandle map)> let_go;  // of the value under "k"
  };
  const Case cases[] = {
      {"replace", [](CoreHandle map) { set_int(map, "k", 2); }},
      {"remove", [](CoreHandle map) { quarn_varmap_remove(map, "k"); }},
      {"clear", [](CoreHandle map) { quarn_varmap_clear(map); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    const int64_t baseline = quarn_debug_live_object_count();
    CoreHandle map = quarn_varmap_create();
    set_int(map, "k", 1);  // held by the map alone
    CoreHandle inner = quarn_varmap_create();
    set_int(inner, "deep", 3);
    quarn_varmap_set(map, "m", inner);            // a map held by us and by the map
    CoreHandle got = quarn_varmap_get(map, "k");  // read once, so a reader has seen it
    quarn_handle_release(got);
    const int64_t before = quarn_debug_live_object_count();
    c.let_go(map);
    const int64_t created = std::string(c.writer) == "replace" ? 1 : 0;
    EXPECT_EQ(quarn_debug_live_object_count(), before - 1 + created);
    EXPECT_EQ(quarn_handle_use_count(inner), std::string(c.writer) == "clear" ? 1 : 2);
    quarn_handle_release(inner);
    quarn_handle_release(map);
    EXPECT_EQ(quarn_debug_live_object_count(), baseline);
  }
}

std::atomic<uint64_t> invoked_id{0};
std::atomic<int> invocations{0};

// Readers on one map while a writer replaces values held by the map alone (so they die under
// the readers), moves a key to the end, swaps callbacks, and adds thousands of keys and then
// removes them, oldest first, so that the table moves to larger and then smaller ones in
// steps under the readers: the oldest and newest of those keys are there throughout, and
// listed in order with none missing between.
TEST(CoreVarMapReaders, SeeOnlyLiveValuesAndWholeKeyListsWhileWritersChangeTheMap) {
  const int64_t baseline = quarn_debug_live_object_count();
  invocations = 0;
  quarn_register_swift_callback_invoker([](uint64_t id, CoreHandle) {
    invoked_id.store(id, std::memory_order_relaxed);
    invocations.fetch_add(1, std::memory_order_relaxed);
  });
  CoreHandle map = quarn_varmap_create();
  constexpr int kStable = 8;
  for (int i = 0; i < kStable; ++i) set_int(map, ("stable" + std::to_string(i)).c_str(), i);
  set_int(map, "hot", 0);
  set_int(map, "moving", 0);
  CoreHandle first = quarn_swiftcallback_create();
  quarn_varmap_set(map, "cb", first);
  quarn_handle_release(first);

  constexpr int kWrites = 20000;
  const int grown_keys = scaled_count(kWrites / 2);
  const auto grown_key = [](int n) { return "g" + std::to_string(n); };
  std::atomic<int> grown{0};     // g1 ... g<grown> added
  std::atomic<int> removing{0};  // set to n before g<n> is removed
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  constexpr int kReaders = 3;
  std::atomic<int> readers_started{0};
  // While the keys are added, another writer replaces their values (without the lock) as
  // the table moves; it is done before the first of them is removed, which a replacement
  // would add again.
  std::thread replacer([&] {
    for (int n = 0; grown.load() < grown_keys;) {
      const int added = grown.load();
      if (added == 0) {
        std::this_thread::yield();
        continue;
      }
      n = n % added + 1;
      set_int(map, grown_key(n).c_str(), n);
    }
  });
  std::thread writer([&] {
    // A writer done before any reader ran would check nothing (seen on a loaded machine).
    while (readers_started.load() < kReaders) std::this_thread::yield();
    for (int i = 1; i <= kWrites; ++i) {
      set_int(map, "hot", i);
      const std::string churn = "churn" + std::to_string(i % 97);
      if (i % 2 == 0)
        set_int(map, churn.c_str(), i);
      else
        quarn_varmap_remove(map, churn.c_str());
      quarn_varmap_remove(map, "moving");
      set_int(map, "moving", i);
      if (i % 64 == 0) {
        CoreHandle next = quarn_swiftcallback_create();
        quarn_varmap_set(map, "cb", next);
        quarn_handle_release(next);
      }
      if (i <= grown_keys) {
        set_int(map, grown_key(i).c_str(), i);
        grown = i;
      } else if (i <= 2 * grown_keys) {
        if (i == grown_keys + 1) replacer.join();
        removing = i - grown_keys;
        quarn_varmap_remove(map, grown_key(i - grown_keys).c_str());
      }
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      int32_t last_hot = 0;
      CoreHandle seven = quarn_encode_int(7);
      readers_started.fetch_add(1);
      do {
        int32_t value = -1;
        CoreHandle hot = quarn_varmap_get(map, "hot");
        if (hot == nullptr || !quarn_try_decode_int(hot, &value) || value < last_hot) ++faults;
        last_hot = value;
        if (hot != nullptr) quarn_handle_release(hot);
        CoreHandle stable = quarn_varmap_get(map, "stable3");
        if (stable == nullptr || !quarn_try_decode_int(stable, &value) || value != 3) ++faults;
        if (stable != nullptr) quarn_handle_release(stable);
        if (!quarn_varmap_contains(map, "stable5") || quarn_varmap_size(map) < kStable) ++faults;
        quarn_varmap_invoke_callback_1arg(map, "cb", seven);
        const int oldest = removing.load() + 1;
        const int newest = grown.load();
        for (int n : {oldest, newest}) {
          if (oldest <= newest && !quarn_varmap_contains(map, grown_key(n).c_str()) &&
              removing.load() < oldest) {
            ++faults;
          }
        }

        // The stable keys lead in their order and no key is listed twice, whatever moved.
        const std::vector<std::string> keys = keys_of(map);
        if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) ++faults;
        for (int i = 0; i < kStable; ++i) {
          if (keys.size() <= static_cast<std::size_t>(i) || keys[i] != "stable" + std::to_string(i))
            ++faults;
        }
        int last_grown = 0;
        for (const std::string& key : keys) {
          if (key[0] != 'g') continue;
          const int n = std::stoi(key.substr(1));
          if (last_grown != 0 && n != last_grown + 1) ++faults;
          last_grown = n;
        }
      } while (!done.load());
      quarn_handle_release(seven);
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(invocations.load(), 0);
  EXPECT_NE(invoked_id.load(), 0u);
  const std::vector<std::string> keys = keys_of(map);
  EXPECT_EQ(keys.back(), "moving");
  EXPECT_EQ(quarn_varmap_size(map), static_cast<int32_t>(keys.size()));
  quarn_handle_release(map);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

// keys() copies the block an earlier keys() kept while the order is unchanged: after any
// change, also one that keeps the count or the set of keys, the keys are the map's (twice:
// the first call walks the map and keeps a new block, the second copies that).
TEST(CoreVarMapReaders, KeysAfterAnOrderChangeAreTheNewOnesNotThoseAnEarlierListerKept) {
  struct Case {
    const char* change;
    std::function<void(CoreHandle map)> apply;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"a value replaced", [](CoreHandle map) { set_int(map, "b", 7); }, {"a", "b", "c"}},
      {"one key for another, the count kept",
       [](CoreHandle map) {
         quarn_varmap_remove(map, "b");
         set_int(map, "d", 4);
       },
       {"a", "c", "d"}},
      {"a key moved to the end, the set kept",
       [](CoreHandle map) {
         quarn_varmap_remove(map, "a");
         set_int(map, "a", 1);
       },
       {"b", "c", "a"}},
      {"a key added", [](CoreHandle map) { set_int(map, "e", 5); }, {"a", "b", "c", "e"}},
      {"a key removed", [](CoreHandle map) { quarn_varmap_remove(map, "c"); }, {"a", "b"}},
      {"cleared and refilled, the count kept",
       [](CoreHandle map) {
         quarn_varmap_clear(map);
         for (const char* key : {"x", "y", "z"}) set_int(map, key, 0);
       },
       {"x", "y", "z"}},
      {"cleared", [](CoreHandle map) { quarn_varmap_clear(map); }, {}},
  };
  const int64_t baseline = quarn_debug_live_object_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    CoreHandle map = quarn_varmap_create();
    for (const char* key : {"a", "b", "c"}) set_int(map, key, 0);
    for (int listed = 0; listed < 2; ++listed) {
      EXPECT_EQ(keys_of(map), (std::vector<std::string>{"a", "b", "c"}));
    }
    c.apply(map);
    for (int listed = 0; listed < 2; ++listed) EXPECT_EQ(keys_of(map), c.keys);
    quarn_handle_release(map);
  }
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

// Listers while a writer renames one key again and again (removes it and adds the next name),
// waiting after each rename until listers have listed twice (so that most lists are copied
// from a block an earlier lister kept, and the renames race those copies): every list is one
// moment's, the stable keys first, then at most one name, and never an older name than one
// whose rename had returned when the list was asked for, or than the same lister saw before.
TEST(CoreVarMapReaders, KeysCopiedFromAKeptBlockAreNeverOlderThanTheLastRename) {
  CoreHandle map = quarn_varmap_create();
  constexpr int kStable = 4;
  for (int i = 0; i < kStable; ++i) set_int(map, ("stable" + std::to_string(i)).c_str(), i);
  set_int(map, "name0", 0);
  const int renames = scaled_count(20000);
  constexpr int kListers = 3;
  std::atomic<int> listed{0};
  std::atomic<int> renamed{0};
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> listers;
  for (int l = 0; l < kListers; ++l) {
    listers.emplace_back([&] {
      int newest = 0;
      do {
        newest = std::max(newest, renamed.load());
        const std::vector<std::string> keys = keys_of(map);
        bool whole = keys.size() == kStable || keys.size() == kStable + 1;
        for (int i = 0; whole && i < kStable; ++i) {
          whole = keys[static_cast<std::size_t>(i)] == "stable" + std::to_string(i);
        }
        if (whole && keys.size() == kStable + 1) {
          const std::string& name = keys.back();
          const int number = name.rfind("name", 0) == 0 ? std::stoi(name.substr(4)) : -1;
          whole = number >= newest;
          newest = number;
        }
        if (!whole) ++faults;
        listed.fetch_add(1);
      } while (!done.load());
    });
  }
  for (int i = 1; i <= renames; ++i) {
    const int before = listed.load();
    quarn_varmap_remove(map, ("name" + std::to_string(i - 1)).c_str());
    set_int(map, ("name" + std::to_string(i)).c_str(), i);
    renamed = i;
    while (listed.load() < before + 2) std::this_thread::yield();
  }
  done = true;
  for (std::thread& lister : listers) lister.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(keys_of(map).back(), "name" + std::to_string(renames));
  quarn_handle_release(map);
}

// Writers replacing the values of keys that are there (without the map's lock) while
// others remove those keys, clear the map, clone it and read it: every value ends up held
// exactly by the test and by the keys that name it, whichever writer came first.
TEST(CoreVarMapReaders, ReplacementsRacingRemovalsClearsAndClonesLoseNoReference) {
  const int64_t baseline = quarn_debug_live_object_count();
  constexpr int kKeys = 8;
  constexpr int kValues = 16;
  const auto key = [](int i) { return "k" + std::to_string(i % kKeys); };
  std::vector<CoreHandle> values;
  for (int i = 0; i < kValues; ++i) values.push_back(quarn_encode_int(i));
  CoreHandle map = quarn_varmap_create();
  for (int i = 0; i < kKeys; ++i) quarn_varmap_set(map, key(i).c_str(), values[0]);

  constexpr int kSteps = 20000;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSteps; ++i) {
        quarn_varmap_set(map, key(i * (t + 1)).c_str(), values[(i + t) % kValues]);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kSteps; ++i) {
      quarn_varmap_remove(map, key(i).c_str());
      if (i % 16 == 0) quarn_varmap_clear(map);
      if (i % 8 == 0) {
        CoreHandle copy = quarn_varmap_clone(map);
        if (copy == nullptr || quarn_varmap_size(copy) > kKeys) ++faults;
        quarn_handle_release(copy);
      }
      if (CoreHandle got = quarn_varmap_get(map, key(i + 1).c_str())) {
        if (std::find(values.begin(), values.end(), got) == values.end()) ++faults;
        quarn_handle_release(got);
      }
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);

  std::vector<int32_t> named(kValues, 0);
  for (int i = 0; i < kKeys; ++i) {
    CoreHandle got = quarn_varmap_get(map, key(i).c_str());
    if (got == nullptr) continue;
    const auto at = std::find(values.begin(), values.end(), got);
    ASSERT_NE(at, values.end());
    ++named[static_cast<std::size_t>(at - values.begin())];
    quarn_handle_release(got);
  }
  EXPECT_EQ(quarn_varmap_size(map), std::accumulate(named.begin(), named.end(), 0));
  for (int v = 0; v < kValues; ++v) {
    EXPECT_EQ(quarn_handle_use_count(values[static_cast<std::size_t>(v)]), 1 + named[v]) << v;
  }
  quarn_handle_release(map);
  for (CoreHandle value : values) {
    EXPECT_EQ(quarn_handle_use_count(value), 1);
    quarn_handle_release(value);
  }
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

// Children forked while other threads read a map and write maps of their own (so in the
// middle of a read, a reclamation or a refill of the object lists) can use maps and objects
// as freely. A map that another thread was writing at the fork is not among them: its writer
// lock may be held by a thread the child does not have.
TEST(CoreVarMapReaders, AChildForkedWhileOtherThreadsUseMapsCanUseThemToo) {
#if defined(QUARN_TEST_NO_FORK)
  GTEST_SKIP() << "the sanitizers' runtimes do not survive a fork of a multi-threaded process";
#else
  CoreHandle map = quarn_varmap_create();
  for (int t = 0; t < 2; ++t) set_int(map, ("k" + std::to_string(t)).c_str(), t);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = "k" + std::to_string(t);
      CoreHandle own = quarn_varmap_create();
      for (int i = 0; !stop.load(); ++i) {
        set_int(own, "x", i);  // each replaced value dies: retired
        quarn_handle_release(quarn_varmap_get(map, key.c_str()));
        quarn_handle_release(quarn_fvec3_create(1, 2, 3));
      }
      quarn_handle_release(own);
    });
  }
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);  // a lock inherited held would hang the child; a loaded machine is slow
      const int64_t baseline = quarn_debug_live_object_count();
      CoreHandle own = quarn_varmap_create();
      for (int i = 0; i < 5000; ++i) {
        set_int(own, "x", i);
        set_int(map, "child", i);
        quarn_handle_release(quarn_varmap_get(map, "child"));
      }
      quarn_varmap_remove(map, "child");
      quarn_handle_release(own);
#if !defined(QUARN_TEST_NO_THREAD_IN_FORKED_CHILD)  // qemu-user aborts on it
      // A new thread of the child takes a live-count shard, a reader slot and object blocks.
      std::thread([&] {
        quarn_handle_release(quarn_fvec3_create(1, 2, 3));
        quarn_handle_release(quarn_varmap_get(map, "k0"));
      }).join();
#endif
      _exit(quarn_debug_live_object_count() == baseline ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  quarn_handle_release(map);
#endif
}

}  // namespace
