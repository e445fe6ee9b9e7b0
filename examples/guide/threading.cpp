// SPDX-License-Identifier: MIT
// Guide: which thread runs a callable, and what a callable may do.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

int main() {
  quarn::initialize();  // initialize(), poll() and exit(): main thread only
  // page begin
  auto map = quarn::VarMap::create();
  std::thread::id ranOn;
  map->set("where", [&ranOn] { ranOn = std::this_thread::get_id(); });
  std::thread::id worker;
  std::thread([&] {
    worker = std::this_thread::get_id();
    map->invokeNamedCallback("where");
  }).join();
  EXPECT(ranOn == worker);  // a callable runs on the thread that fires it

  std::atomic<int> calls{0};
  map->set("count", [&calls] { calls.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {  // several threads may fire callables at once
    threads.emplace_back([&map] {
      for (int i = 0; i < 100; ++i) map->invokeNamedCallback("count");
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT(calls.load() == 400);

  std::int64_t seen = 0;
  map->set("outer", [&map, &seen] {  // no library lock is held while a callable runs:
    map->set("inner", [&seen](std::int64_t n) { seen = n; });  // it may store callables
    map->invokeNamedCallback("inner", std::int64_t{3});        // and run others
  });
  map->invokeNamedCallback("outer");
  EXPECT(seen == 3);

  auto v = quarn::vec3::create();
  std::thread([v = std::move(v)]() mutable { v.reset(); }).join();  // released on any thread
  // page end
  quarn::exit();
  return guide::exitStatus();
}
