// SPDX-License-Identifier: MIT
// Callback objects on our core: lifetime, re-entrance and threads.

#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using quarn::Any;
using quarn::QuarnObject;
using quarn::VarMap;

// The captured shared_ptr is the probe: the weak_ptr can be locked only while some copy of the
// first lambda exists, so it shows whether the callable was destroyed.
TEST(CallbacksOnCore, CallableStaysCallableAfterEveryReferenceAndItsKeyAreGone) {
  auto runs = std::make_shared<int>(0);
  std::weak_ptr<int> watch = runs;
  auto keeper = VarMap::create();
  {
    auto map = VarMap::create();
    (*map)["cb"] = [runs] { ++*runs; };
    // A second map holds the callback's core object, read back as a plain wrapper.
    keeper->set("cb", (*map)["cb"]);
    map->remove("cb");
    (*map)["cb"] = [] {};  // the key now names another callable
  }
  // Drops the test's own reference, so only the stored lambda can still keep the int alive.
  // Without this the assertion below would hold whatever the binding did.
  runs.reset();
  ASSERT_FALSE(watch.expired());  // the callable, with what it captured, is alive
  keeper->invokeNamedCallback("cb");
  EXPECT_EQ(*watch.lock(), 1);
}

TEST(CallbacksOnCore, OverwrittenCallableStaysRegistered) {
  auto map = VarMap::create();
  int first = 0, second = 0;
  (*map)["cb"] = [&] { ++first; };
  auto earlier = VarMap::create();
  // Keeps a way to reach the first callable once "cb" names the second one in the other map.
  earlier->set("cb", (*map)["cb"]);
  (*map)["cb"] = [&] { ++second; };
  map->invokeNamedCallback("cb");
  earlier->invokeNamedCallback("cb");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST(CallbacksOnCore, CallableMayStoreAndFireFurtherCallablesWhileItRuns) {
  auto map = VarMap::create();
  int depth = 0, leaves = 0;
  (*map)["grow"] = [&](std::int64_t level) {
    ++depth;
    const std::string name = "leaf" + std::to_string(level);
    (*map)[name] = [&] { ++leaves; };  // registers a callback object
    map->invokeNamedCallback(name);
    // Recurses while this run is still active: level 5 leads down to level 0, so six runs of the
    // same callable are nested at the deepest point, and each has stored and fired its own leaf
    // before going deeper.
    if (level > 0) map->invokeNamedCallback("grow", level - 1);
  };
  map->invokeNamedCallback("grow", std::int64_t{5});
  EXPECT_EQ(depth, 6);
  EXPECT_EQ(leaves, 6);
}

TEST(CallbacksOnCore, SameCallableRunFromEightThreadsCountsEveryInvocation) {
  constexpr int threads = 8, rounds = 2000;
  auto map = VarMap::create();
  std::atomic<std::int64_t> calls{0}, sum{0};
  (*map)["count"] = [&](std::int64_t value) {
    // Relaxed order is enough, because the totals are read only after join() has ordered every
    // worker's writes before them.
    calls.fetch_add(1, std::memory_order_relaxed);
    sum.fetch_add(value, std::memory_order_relaxed);
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) map->invokeNamedCallback("count", std::int64_t{t});
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(calls.load(), threads * rounds);
  // Each thread sends its own index, so a lost or repeated argument shows in the sum: 2000 * (0 +
  // 1 + ... + 7) = 2000 * 28 = 56000.
  EXPECT_EQ(sum.load(), std::int64_t{rounds} * (threads * (threads - 1) / 2));
}

// Invocations on some threads while others store new callables (registration and table
// growth) into maps of their own.
TEST(CallbacksOnCore, InvocationsAndRegistrationsOnManyThreadsAtOnce) {
  constexpr int invokers = 4, storers = 4, rounds = 1000;
  auto shared = VarMap::create();
  std::atomic<int> calls{0};
  (*shared)["hit"] = [&](Any) { calls.fetch_add(1, std::memory_order_relaxed); };
  std::atomic<int> storedRuns{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < storers; ++t) {
    workers.emplace_back([&] {
      // With a map per thread, the callable just stored is the one the next call runs, so each
      // round adds exactly one to storedRuns: 4 * 1000 in the end.
      auto own = VarMap::create();
      for (int i = 0; i < rounds; ++i) {
        (*own)["cb"] = [&] { storedRuns.fetch_add(1, std::memory_order_relaxed); };
        own->invokeNamedCallback("cb");
      }
    });
  }
  for (int t = 0; t < invokers; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) shared->invokeNamedCallback("hit", "x");
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(calls.load(), invokers * rounds);
  EXPECT_EQ(storedRuns.load(), storers * rounds);
}

TEST(CallbacksOnCore, CallbackObjectsMadeDirectlyAreRunThroughAMap) {
  int runs = 0;
  auto callback = quarn::SwiftCallback2::create([&](Any a, Any b) {
    // any_cast throws if an argument arrives as another type, so the result 5 also proves that
    // both came back as int64.
    runs += static_cast<int>(std::any_cast<std::int64_t>(a) + std::any_cast<std::int64_t>(b));
  });
  EXPECT_EQ(callback->typeName(), "quarn::SwiftCallback");
  auto map = VarMap::create();
  map->set("sum", callback);  // an object: its own handle
  // Gives up the test's own reference, so the call below has to reach the callable through what
  // the map holds.
  callback.reset();
  map->invokeNamedCallback("sum", std::int64_t{2}, std::int64_t{3});
  EXPECT_EQ(runs, 5);
}

TEST(CallbacksOnCore, LiveCoreObjectsReturnToTheBaselinePlusTheCallbackObjects) {
  // Measured rather than assumed to be zero, since callback objects from earlier tests in the same
  // process stay alive.
  const auto baseline = quarn_debug_live_object_count();
  int callbacks = 0;
  {
    auto map = VarMap::create();
    auto vec = quarn::vec3::create(1, 2, 3);
    (*map)["any"] = [](Any) {};
    (*map)["object"] = [](std::shared_ptr<QuarnObject>) {};
    (*map)["three"] = [](Any, Any, Any) {};
    // One for each callable stored above. These outlive the map, so storing another callable here
    // means raising this number.
    callbacks = 3;
    map->set("int", std::int64_t{1});
    map->set("text", "stored");
    map->set("vec", vec);
    for (int i = 0; i < 10; ++i) {
      map->invokeNamedCallback("any", std::int64_t{i});
      map->invokeNamedCallback("any", Any(std::string("s")));
      map->invokeNamedCallback("object", vec);
      // Passes the map to its own callback. A reference left over from this call would keep the
      // map alive past the scope and raise the final count.
      map->invokeNamedCallback("object", map);
      map->invokeNamedCallback("three", 1.0, 2.0f, (*map)["vec"]);
    }
    auto copy = map->clone();
    for (const auto& [key, value] : *copy) {
      EXPECT_TRUE(value.has_value()) << key;
    }
    // Six keys: three callables and three values. Firing callbacks and cloning must not add any.
    EXPECT_EQ(map->keys().size(), 6u);
  }
  // Read only after the scope has closed, when the map, its clone and the vector have let go of
  // their objects.
  EXPECT_EQ(quarn_debug_live_object_count(), baseline + callbacks);
}
