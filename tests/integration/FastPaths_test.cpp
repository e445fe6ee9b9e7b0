// SPDX-License-Identifier: MIT
// The core's fast paths through the binding: taken where our core has them (this binary runs
// a second time against our core without them), and reads racing writers that give only what
// the key held.

#include "OptionalCore.hpp"

#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Scale.hpp"

using quarn::VarMap;
using quarn::detail::optionalCore;

TEST(FastPathsOnCore, TheBindingHasEachFastPathExactlyWhereTheCoreExportsIt) {
#ifdef QUARN_TEST_WITHOUT_FAST_PATHS
  constexpr bool expected = false;
#else
  constexpr bool expected = true;
#endif
  EXPECT_EQ(optionalCore.tryGetInt != nullptr, expected);
  EXPECT_EQ(optionalCore.tryGetFloat != nullptr, expected);
  EXPECT_EQ(optionalCore.tryGetDouble != nullptr, expected);
  EXPECT_EQ(optionalCore.setTaking != nullptr, expected);
}

// A read is of the key's bytes up to the first NUL, however the key is given.
TEST(FastPathsOnCore, TypedReadsFindTheKeyGivenEveryWay) {
  auto map = VarMap::create();
  const std::string longKey(300, 'x');
  map->set("key", std::int64_t{1});
  map->set(longKey, 2.5);
  map->set(std::string_view(), 1.5f);
  struct Case {
    const char* name;
    quarn::Key key;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
    std::optional<float> single;
  };
  const std::string withNul("key\0x", 5);
  const Case cases[] = {
      {"const char*", "key", 1, std::nullopt, std::nullopt},
      {"std::string with a NUL", withNul, 1, std::nullopt, std::nullopt},
      {"view of a longer text", std::string_view("keyboard", 3), 1, std::nullopt, std::nullopt},
      {"long view", std::string_view(longKey), std::nullopt, 2.5, std::nullopt},
      {"empty view", std::string_view(), std::nullopt, std::nullopt, 1.5f},
      {"empty text", "", std::nullopt, std::nullopt, 1.5f},
      {"missing", "ke", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map->getAs<std::int64_t>(c.key), c.integer);
    EXPECT_EQ(map->getAs<double>(c.key), c.number);
    EXPECT_EQ(map->getAs<float>(c.key), c.single);
  }
}

// One writer walks the key through an int, a double, no value and a string, each step's value
// carrying the step's number; readers read it as each number kind. Every read gives a value
// the key held (of its own kind, from a step of that kind, never older than one the same
// reader saw) or nothing: a read that decoded a value after its memory went, or a value of
// another kind as this one, gives something no step wrote.
TEST(FastPathsOnCore, TypedReadsRacingReplacementsAndRemovalsGiveOnlyWhatTheKeyHeld) {
  auto map = VarMap::create();
  const int steps = scaled_count(1000000);
  std::atomic<bool> done{false};
  std::atomic<int> started{0};
  constexpr int kReaders = 3;
  std::vector<std::string> faults[kReaders];
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::vector<std::string>& fault = faults[r];
      std::int64_t newest = -1;  // the latest step this reader saw
      auto saw = [&](std::int64_t step, int kind, const char* what) {
        if (step % 4 != kind || step < newest) {
          fault.push_back(std::string(what) + " from step " + std::to_string(step) +
                          " after step " + std::to_string(newest));
        }
        newest = step;
      };
      started.fetch_add(1);
      bool last = false;
      while (!last) {
        last = done.load();
        if (auto i = map->getAs<std::int64_t>("k")) saw(*i, 0, "int");
        if (auto d = map->getAs<double>("k")) {
          if (*d != std::floor(*d) + 0.25) fault.push_back("double " + std::to_string(*d));
          saw(static_cast<std::int64_t>(*d), 1, "double");
        }
        if (map->getAs<float>("k")) fault.push_back("a float, which no step wrote");
        if (fault.size() > 10) return;
      }
    });
  }
  while (started.load() != kReaders) std::this_thread::yield();
  for (int step = 0; step < steps; ++step) {
    switch (step % 4) {
      case 0: map->set("k", std::int64_t{step}); break;
      case 1: map->set("k", step + 0.25); break;
      case 2: map->remove("k"); break;
      default: map->set("k", std::to_string(step)); break;
    }
  }
  done.store(true);
  for (auto& reader : readers) reader.join();
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(faults[r], std::vector<std::string>{}) << r;
}
