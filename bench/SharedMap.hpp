// SPDX-License-Identifier: MIT
#pragma once

// One map read from many threads, each thread on a key of its own: the map is made on the main
// thread (ThreadRounds' Shared), each thread stores an object it made itself under its own key
// and then reads only that key. Readers of different keys share nothing but the map, so any
// slowdown with more threads is the map's. The shared invocation (one callable, every thread
// through the one map) uses the invocation operations themselves as the shared state: their
// step only reads the map's handle.

#include "Pairs.hpp"

#include <string>

namespace bench {

struct RawSharedMap {
  CoreHandle map = quarn_varmap_create();
  RawSharedMap() = default;
  RawSharedMap(const RawSharedMap&) = delete;
  RawSharedMap& operator=(const RawSharedMap&) = delete;
  ~RawSharedMap() { quarn_handle_release(map); }
};

struct RawOwnKey {
  CoreHandle map;
  std::string key;
  RawOwnKey(RawSharedMap& shared, int thread) : map(shared.map), key(keyName(thread)) {
    CoreHandle object = quarn_fvec3_create(1, 2, 3);
    quarn_varmap_set(map, key.c_str(), object);
    quarn_handle_release(object);  // the map holds it
  }
};

struct SharedGetRaw : RawOwnKey {
  using RawOwnKey::RawOwnKey;
  void step() {
    CoreHandle value = quarn_varmap_get(map, key.c_str());
    benchmark::DoNotOptimize(value);
    quarn_handle_release(value);
  }
};

struct SharedContainsRaw : RawOwnKey {
  using RawOwnKey::RawOwnKey;
  void step() {
    quarn_bool found = quarn_varmap_contains(map, key.c_str());
    benchmark::DoNotOptimize(found);
  }
};

struct BindingSharedMap {
  std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
};

struct BindingOwnKey {
  std::shared_ptr<quarn::VarMap> map;
  std::string key;
  BindingOwnKey(BindingSharedMap& shared, int thread) : map(shared.map), key(keyName(thread)) {
    map->set(key, quarn::vec3::create(1, 2, 3));
  }
};

struct SharedGetBinding : BindingOwnKey {
  using BindingOwnKey::BindingOwnKey;
  void step() {
    quarn::Any value = map->get(key);
    benchmark::DoNotOptimize(value);
  }
};

struct SharedContainsBinding : BindingOwnKey {
  using BindingOwnKey::BindingOwnKey;
  void step() {
    bool found = map->contains(key);
    benchmark::DoNotOptimize(found);
  }
};

}  // namespace bench
