// SPDX-License-Identifier: MIT
// Every kind of core object. Each is a single allocation made with new (the string value
// with its text behind it); destroy() in Object.cpp frees them by kind.
#pragma once

#include "Object.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarn::core {

using Clock = std::chrono::steady_clock;

// Components are relaxed atomics: as cheap as plain floats, and concurrent use stays
// race-free. A concurrent reader may see components from different writes.
struct Vec3 final : quarn_core_object {
  static constexpr Kind kKind = Kind::Vec3;
  Vec3(float x, float y, float z) noexcept : quarn_core_object(kKind), c{x, y, z} {}
  std::atomic<float> c[3];
};

struct Vec4 final : quarn_core_object {
  static constexpr Kind kKind = Kind::Vec4;
  Vec4(float x, float y, float z, float w) noexcept : quarn_core_object(kKind), c{x, y, z, w} {}
  std::atomic<float> c[4];
};

// Column-major: element (row r, column c) is m[c * 4 + r]. Only set_translation writes after
// construction; the mutex makes every read a consistent snapshot.
struct Mtx4 final : quarn_core_object {
  static constexpr Kind kKind = Kind::Mtx4;
  using Elements = std::array<float, 16>;
  explicit Mtx4(const Elements& e) noexcept : quarn_core_object(kKind), m(e) {}
  Elements snapshot() const {
    std::lock_guard lock(mutex);
    return m;
  }
  mutable std::mutex mutex;
  Elements m;  // guarded by mutex
};

struct Timer final : quarn_core_object {
  static constexpr Kind kKind = Kind::Timer;
  Timer() noexcept : quarn_core_object(kKind) {}
  mutable std::mutex mutex;  // guards the four fields below
  Clock::time_point start{};
  Clock::time_point end{};
  bool started = false;
  bool ended = false;
};

struct IntValue final : quarn_core_object {
  static constexpr Kind kKind = Kind::Int;
  explicit IntValue(std::int32_t v) noexcept : quarn_core_object(kKind), value(v) {}
  const std::int32_t value;
};

struct FloatValue final : quarn_core_object {
  static constexpr Kind kKind = Kind::Float;
  explicit FloatValue(float v) noexcept : quarn_core_object(kKind), value(v) {}
  const float value;
};

struct DoubleValue final : quarn_core_object {
  static constexpr Kind kKind = Kind::Double;
  explicit DoubleValue(double v) noexcept : quarn_core_object(kKind), value(v) {}
  const double value;
};

// The NUL-terminated text follows the object in the same allocation.
struct StringValue final : quarn_core_object {
  static constexpr Kind kKind = Kind::String;
  static StringValue* make(std::string_view text) noexcept;  // null when out of memory
  static void free(StringValue* value) noexcept;
  const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }

private:
  StringValue() noexcept : quarn_core_object(kKind) {}
};

struct Callback final : quarn_core_object {
  static constexpr Kind kKind = Kind::Callback;
  explicit Callback(std::uint64_t i) noexcept : quarn_core_object(kKind), id(i) {}
  const std::uint64_t id;
};

// The binding's entry points. Release stores on registration, acquire loads on invocation,
// so an entry point is seen together with whatever its registrant set up before.
inline std::atomic<quarn_swift_invoke_callback_fn> invoker_1arg{nullptr};
inline std::atomic<quarn_swift_invoke_callback_2arg_fn> invoker_2arg{nullptr};
inline std::atomic<quarn_swift_invoke_callback_3arg_fn> invoker_3arg{nullptr};

// Keys in insertion order in a list (stable nodes, O(1) removal); the index holds views of
// the keys in the list nodes, so lookups by a caller's text never allocate. The map holds one
// reference to each value; references that leave it are dropped after the mutex is released,
// because dropping one can free an object (possibly another map).
struct VarMap final : quarn_core_object {
  static constexpr Kind kKind = Kind::VarMap;
  struct Entry {
    std::string key;
    quarn_core_object* value;  // owned reference, never null
  };
  using Entries = std::list<Entry>;

  VarMap() noexcept : quarn_core_object(kKind) {}
  // A map among the values that this frees is queued by destroy(), not freed in here.
  ~VarMap() {
    for (Entry& entry : entries) drop_ref(entry.value);
  }

  // The value under key with one more reference for the caller, or null. Allocates nothing.
  quarn_core_object* get(std::string_view key) const {
    std::lock_guard lock(mutex);
    auto found = index.find(key);
    if (found == index.end()) return nullptr;
    quarn_core_object* value = found->second->value;
    add_ref(value);
    return value;
  }

  mutable std::mutex mutex;  // guards entries and index
  Entries entries;
  std::unordered_map<std::string_view, Entries::iterator> index;
  VarMap* next_doomed = nullptr;  // destroy()'s per-thread list, once the count is zero
};

}  // namespace quarn::core
