// SPDX-License-Identifier: MIT
#pragma once

// The operations the benchmarks time, each as a pair: the binding's operation and the raw
// quarn_* calls that do the same core work. An operation is a class whose constructor sets
// up, whose step() runs the operation once and whose destructor cleans up; the benchmark
// binary and the callgrind driver run the same classes.
//
// Both sides of a pair keep their results alive the same way (benchmark::DoNotOptimize on
// the value the operation produces, benchmark::ClobberMemory after a write), so that the
// compiler can drop nothing from either side.

#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <quarn_core.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// 12 bytes: within std::string's inline capacity (15), like most keys in practice.
inline constexpr const char* kKey = "player_score";
inline constexpr const char* kCallbackName = "on_score";
inline constexpr int kKeysInMap = 1000;

// --- vec3 component read and write ----------------------------------------------------------

struct Vec3ReadRaw {
  CoreHandle v = quarn_fvec3_create(1, 2, 3);
  ~Vec3ReadRaw() { quarn_handle_release(v); }
  void step() {
    float x = quarn_fvec3_get_x(v);
    benchmark::DoNotOptimize(x);
  }
};

struct Vec3ReadBinding {
  std::shared_ptr<quarn::vec3> v = quarn::vec3::create(1, 2, 3);
  void step() {
    float x = v->x();
    benchmark::DoNotOptimize(x);
  }
};

struct Vec3WriteRaw {
  CoreHandle v = quarn_fvec3_create(1, 2, 3);
  float value = 1.5f;
  ~Vec3WriteRaw() { quarn_handle_release(v); }
  void step() {
    benchmark::DoNotOptimize(value);
    quarn_fvec3_set_x(v, value);
    benchmark::ClobberMemory();
  }
};

struct Vec3WriteBinding {
  std::shared_ptr<quarn::vec3> v = quarn::vec3::create(1, 2, 3);
  float value = 1.5f;
  void step() {
    benchmark::DoNotOptimize(value);
    v->setX(value);
    benchmark::ClobberMemory();
  }
};

// --- vec3 creation and release --------------------------------------------------------------

struct Vec3CreateRaw {
  void step() {
    CoreHandle v = quarn_fvec3_create(1, 2, 3);
    benchmark::DoNotOptimize(v);
    quarn_handle_release(v);
  }
};

struct Vec3CreateBinding {
  void step() {
    std::shared_ptr<quarn::vec3> v = quarn::vec3::create(1, 2, 3);
    benchmark::DoNotOptimize(v.get());
  }  // the last reference goes here
};

// --- VarMap lookups and stores --------------------------------------------------------------

// A map holding an object under kKey.
struct RawMap {
  CoreHandle map = quarn_varmap_create();
  CoreHandle object = quarn_fvec3_create(1, 2, 3);
  RawMap() { quarn_varmap_set(map, kKey, object); }
  ~RawMap() {
    quarn_handle_release(map);
    quarn_handle_release(object);
  }
};

struct BindingMap {
  std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
  std::shared_ptr<quarn::vec3> object = quarn::vec3::create(1, 2, 3);
  std::string key = kKey;  // for the std::string-keyed rows
  BindingMap() { map->set(kKey, object); }
};

// The raw get includes giving back the reference it returns; the binding's includes
// dropping the Any it returns (and with it the wrapper).
struct GetRaw : RawMap {
  void step() {
    CoreHandle value = quarn_varmap_get(map, kKey);
    benchmark::DoNotOptimize(value);
    quarn_handle_release(value);
  }
};

struct GetBinding : BindingMap {
  void step() {
    quarn::Any value = map->get(kKey);
    benchmark::DoNotOptimize(value);
  }
};

// The plain wrapper without the Any: the fast read.
struct GetAsObjectBinding : BindingMap {
  void step() {
    std::shared_ptr<quarn::QuarnObject> value = map->getAs<quarn::QuarnObject>(kKey);
    benchmark::DoNotOptimize(value);
  }
};

// A number read back: get, decode, give the reference back.
struct GetIntRaw {
  CoreHandle map = quarn_varmap_create();
  GetIntRaw() {
    CoreHandle value = quarn_encode_int(42);
    quarn_varmap_set(map, kKey, value);
    quarn_handle_release(value);
  }
  ~GetIntRaw() { quarn_handle_release(map); }
  void step() {
    CoreHandle value = quarn_varmap_get(map, kKey);
    std::int32_t decoded = 0;
    if (quarn_try_decode_int(value, &decoded) & 1u) benchmark::DoNotOptimize(decoded);
    quarn_handle_release(value);
  }
};

struct GetAsIntBinding {
  std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
  GetAsIntBinding() { map->set(kKey, std::int64_t{42}); }
  void step() {
    // Used as the raw side uses its decoded int: only when there is one.
    if (std::optional<std::int64_t> value = map->getAs<std::int64_t>(kKey)) {
      benchmark::DoNotOptimize(*value);
    }
  }
};

struct GetStringKeyBinding : BindingMap {
  void step() {
    quarn::Any value = map->get(key);
    benchmark::DoNotOptimize(value);
  }
};

struct ContainsRaw : RawMap {
  void step() {
    quarn_bool found = quarn_varmap_contains(map, kKey);
    benchmark::DoNotOptimize(found);
  }
};

struct ContainsBinding : BindingMap {
  void step() {
    bool found = map->contains(kKey);
    benchmark::DoNotOptimize(found);
  }
};

struct ContainsStringKeyBinding : BindingMap {
  void step() {
    bool found = map->contains(key);
    benchmark::DoNotOptimize(found);
  }
};

// Stores the same object under the same key again: the core's replace path.
struct SetObjectRaw : RawMap {
  void step() {
    quarn_varmap_set(map, kKey, object);
    benchmark::ClobberMemory();
  }
};

struct SetObjectBinding : BindingMap {
  void step() {
    map->set(kKey, object);
    benchmark::ClobberMemory();
  }
};

struct SetObjectStringKeyBinding : BindingMap {
  void step() {
    map->set(key, object);
    benchmark::ClobberMemory();
  }
};

// --- a callable stored under a key ----------------------------------------------------------

// The raw side makes a core callback object and stores it; the binding's set makes the same
// core calls around its own callback object, which stays alive for the life of the process
// (so the benchmark runs a fixed number of iterations, not as many as a time allows).
struct SetCallableRaw {
  CoreHandle map = quarn_varmap_create();
  ~SetCallableRaw() { quarn_handle_release(map); }
  void step() {
    CoreHandle const callback = quarn_swiftcallback_create();
    quarn_varmap_set(map, kKey, callback);
    quarn_handle_release(callback);
    benchmark::ClobberMemory();
  }
};

struct SetCallableBinding {
  std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
  std::int64_t a = 1, b = 2;  // a 16-byte capture
  void step() {
    map->set(kKey, [a = a, b = b](std::int64_t value) { benchmark::DoNotOptimize(value + a + b); });
    benchmark::ClobberMemory();
  }
};

// --- keys() of a 1,000-key map --------------------------------------------------------------

inline std::string keyName(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "key_%04d", i);
  return text;
}

struct KeysRaw {
  CoreHandle map = quarn_varmap_create();
  KeysRaw() {
    for (int i = 0; i < kKeysInMap; ++i) {
      CoreHandle value = quarn_encode_int(i);
      quarn_varmap_set(map, keyName(i).c_str(), value);
      quarn_handle_release(value);
    }
  }
  ~KeysRaw() { quarn_handle_release(map); }
  // What any caller of the C interface does to keep the keys: copy them, give the array back.
  void step() {
    std::int32_t count = 0;
    char** array = quarn_varmap_keys(map, &count);
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) keys.emplace_back(array[i]);
    quarn_varmap_free_keys(array, count);
    benchmark::DoNotOptimize(keys.data());
  }
};

struct KeysBinding {
  std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
  KeysBinding() {
    for (int i = 0; i < kKeysInMap; ++i) map->set(keyName(i), std::int64_t{i});
  }
  void step() {
    std::vector<std::string> keys = map->keys();
    benchmark::DoNotOptimize(keys.data());
  }
};

// --- invokeNamedCallback(name, std::int64_t) ------------------------------------------------

// The binding's side; the raw side is in RawInvoke.hpp (its invoker cannot share a process
// with the binding's entry points). Each instance has its own map and callable, so threads
// running one each share nothing of their own making.
struct InvokeBinding {
  std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
  InvokeBinding() {
    map->set(kCallbackName, [](std::int64_t value) { benchmark::DoNotOptimize(value); });
  }
  void step() { map->invokeNamedCallback(kCallbackName, std::int64_t{42}); }
};

// --- invokeNamedCallback(name_i, std::int64_t) round-robin over many names ------------------

inline constexpr int kManyNames = 100000;

// The names, NUL-terminated, in one vector of texts; each side walks them in order.
struct ManyNames {
  std::vector<std::string> texts;
  std::size_t next = 0;
  ManyNames() {
    texts.reserve(kManyNames);
    for (int i = 0; i < kManyNames; ++i) texts.push_back("callback_" + std::to_string(i));
  }
  const char* advance() {
    const char* name = texts[next].c_str();
    next = next + 1 == texts.size() ? 0 : next + 1;
    return name;
  }
};

// The binding's side; the raw side, with an id table of its own, is in RawInvoke.hpp. Made
// once per process: the callables stay alive, and a map made per run would add 100,000 of
// them to the callback table every time.
struct InvokeManyBinding {
  struct Callbacks {
    std::shared_ptr<quarn::VarMap> map = quarn::VarMap::create();
    ManyNames names;
    Callbacks() {
      for (const std::string& name : names.texts) {
        map->set(name, [](std::int64_t value) { benchmark::DoNotOptimize(value); });
      }
    }
  };
  Callbacks& callbacks = once();

  static Callbacks& once() {
    static Callbacks made;
    return made;
  }
  void step() { callbacks.map->invokeNamedCallback(callbacks.names.advance(), std::int64_t{42}); }
};

}  // namespace bench
