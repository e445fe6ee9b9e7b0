// SPDX-License-Identifier: MIT
// Every kind of core object. Each is a single allocation made with new (the string value
// with its text behind it); destroy() in Object.cpp frees them by kind.
#pragma once

#include "Object.hpp"
#include "ThreadSafety.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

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
    const quarn::internal::LockGuard lock(mutex);
    return m;
  }
  mutable quarn::internal::Mutex mutex;
  Elements m QUARN_GUARDED_BY(mutex);
};

struct Timer final : quarn_core_object {
  static constexpr Kind kKind = Kind::Timer;
  Timer() noexcept : quarn_core_object(kKind) {}
  mutable quarn::internal::Mutex mutex;
  Clock::time_point start QUARN_GUARDED_BY(mutex){};
  Clock::time_point end QUARN_GUARDED_BY(mutex){};
  bool started QUARN_GUARDED_BY(mutex) = false;
  bool ended QUARN_GUARDED_BY(mutex) = false;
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

// The binding keeps one for every callable it stores, for the life of the process, and
// invoking one reads its id without writing to it.
struct Callback final : quarn_core_object {
  static constexpr Kind kKind = Kind::Callback;
  explicit Callback(std::uint64_t i) noexcept : quarn_core_object(kKind), id(i) {}
  const std::uint64_t id;
};

static_assert(sizeof(IntValue) <= line_pool::kCompact &&
                  sizeof(FloatValue) <= line_pool::kCompact &&
                  sizeof(DoubleValue) <= line_pool::kCompact &&
                  sizeof(Callback) <= line_pool::kCompact,
              "numbers and callback objects take the pool's compact blocks");

// The binding's entry points. Release stores on registration, acquire loads on invocation,
// so an entry point is seen together with whatever its registrant set up before.
inline std::atomic<quarn_swift_invoke_callback_fn> invoker_1arg{nullptr};
inline std::atomic<quarn_swift_invoke_callback_2arg_fn> invoker_2arg{nullptr};
inline std::atomic<quarn_swift_invoke_callback_3arg_fn> invoker_3arg{nullptr};

// One key of a map with its value, the key's text behind it in the same allocation. The key
// and hash never change; readers reach an entry through the table and through the order list
// without a lock (see Hazard.hpp for when its memory goes).
struct MapEntry {
  static MapEntry* make(std::string_view key, std::size_t hash, quarn_core_object* value) noexcept;
  static void free(MapEntry* entry) noexcept;
  std::string_view key() const noexcept { return {reinterpret_cast<const char*>(this + 1), size}; }
  MapEntry*& next_retired() noexcept { return prev; }

  std::atomic<quarn_core_object*> value;  // the map's reference; null once removed
  std::atomic<MapEntry*> next{nullptr};   // insertion order
  // Insertion order, for writers only, while the entry is linked; once it is unlinked, the
  // reclamation's link (next_retired()): one word for both, so that an entry with a short
  // key fits 64 bytes.
  MapEntry* prev = nullptr;
  const std::size_t hash;
  const std::size_t size;

private:
  MapEntry(std::size_t h, std::size_t n, quarn_core_object* v) noexcept
      : value(v), hash(h), size(n) {}
};

// The keys of a map at one order version, as keys() hands them out: the texts' offsets, then
// the NUL-terminated texts. Made by a lister after a walk no writer raced, kept by the map
// until its next order change, and never written once kept; later listers copy it whole
// (see Hazard.hpp for when its memory goes).
struct KeyBlock {
  // Null when out of memory.
  static KeyBlock* make(std::uint64_t version, std::size_t count, std::size_t text_size) noexcept;
  static void free(KeyBlock* block) noexcept;
  std::size_t* offsets() noexcept { return reinterpret_cast<std::size_t*>(this + 1); }
  const std::size_t* offsets() const noexcept {
    return reinterpret_cast<const std::size_t*>(this + 1);
  }
  char* texts() noexcept { return reinterpret_cast<char*>(offsets() + count); }
  const char* texts() const noexcept { return reinterpret_cast<const char*>(offsets() + count); }

  const std::uint64_t version;  // the map's order version the keys are of
  const std::size_t count;
  const std::size_t text_size;
  KeyBlock* next_retired = nullptr;

private:
  KeyBlock(std::uint64_t v, std::size_t n, std::size_t t) noexcept
      : version(v), count(n), text_size(t) {}
};

static_assert(sizeof(MapEntry) == 40, "with a key of up to 15 bytes, a 64-byte heap chunk");

// Open addressing with linear probing; at most about four fifths of the slots in use
// (removed entries leave a marker until the table is replaced), so every probe ends at an
// empty slot. Replaced as a whole: the next one is filled a few entries per writer call
// while this one serves (VarMap.cpp), and readers only ever see the map's one table; they
// may still probe a replaced one. Beside each slot, the top bits of its entry's hash
// (written before the slot), so that a reader publishes and reads only an entry whose hash
// may match.
struct MapTable {
  // Room for `capacity` slots (a power of two), none made yet; null when out of memory.
  static MapTable* allocate(std::size_t capacity) noexcept;
  // Frees the table and the one being filled to replace it, which no reader has seen.
  static void free(MapTable* table) noexcept;
  static std::uint16_t tag_of(std::size_t hash) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(hash) >> 48);
  }
  std::atomic<MapEntry*>* slots() noexcept {
    return reinterpret_cast<std::atomic<MapEntry*>*>(this + 1);
  }
  const std::atomic<MapEntry*>* slots() const noexcept {
    return reinterpret_cast<const std::atomic<MapEntry*>*>(this + 1);
  }
  const std::atomic<std::uint16_t>* tags() const noexcept {
    return reinterpret_cast<const std::atomic<std::uint16_t>*>(slots() + mask + 1);
  }
  // Under the map's mutex: puts the entry in slot i, its tag first (relaxed: published by
  // (G1) with the entry).
  void place(std::size_t i, MapEntry* entry, std::size_t hash) noexcept {
    const_cast<std::atomic<std::uint16_t>&>(tags()[i]).store(tag_of(hash),
                                                             std::memory_order_relaxed);
    // (G1) pairs with (G2) in find_published(): the tag, and the entry, are published with it
    slots()[i].store(entry, std::memory_order_release);
  }
  // Under the map's mutex: makes up to n more slots empty, in order, the first writes to
  // their pages.
  void prepare(std::size_t n) noexcept;
  bool prepared_all() const noexcept { return prepared > mask; }

  const std::size_t mask;
  MapTable* next_retired = nullptr;
  // Under the map's mutex. In the map's table: the one being filled to replace it, or null.
  // In that one, until it does: the next entry of the order to move in, the slots made so
  // far, and the slots holding an entry or a marker.
  MapTable* successor = nullptr;
  MapEntry* cursor = nullptr;
  std::size_t prepared = 0;
  std::size_t filled = 0;

private:
  explicit MapTable(std::size_t m) noexcept : mask(m) {}
};

// Readers (get, contains, size, keys, invocation, clone) take no lock and write nothing (but a
// lister's request for a snapshot, and the key block a lister keeps, see VarMap.cpp): they read
// the first cache line, the table and the entries. A replacement of an existing key's value
// takes no lock either (a compare-and-swap on the entry's value); the other writers serialise
// on the mutex, on a line of its own with the state only they use. The map holds one reference to
// each value; references that leave it are dropped after the mutex is released, because dropping
// one can free an object (possibly another map).
struct VarMap final : quarn_core_object {
  static constexpr Kind kKind = Kind::VarMap;

  VarMap() noexcept : quarn_core_object(kKind) {}

  // The value under key with one more reference for the caller, or null. Allocates nothing.
  quarn_core_object* get(std::string_view key) const noexcept;

  // Drops every value and frees every entry; for a map whose count has reached zero, which
  // no reader can be using.
  void release_contents() noexcept;

  std::atomic<MapTable*> table{nullptr};
  std::atomic<MapEntry*> first{nullptr};
  std::atomic<std::size_t> count{0};
  // Odd while a writer changes the order. In a snapshot: its map's version when it was taken.
  std::atomic<std::uint64_t> order_version{0};
  // The fork depth (Fork.hpp) of the latest order change: one begun at another depth was
  // left unfinished by a thread the fork did not copy, and no writer will ever finish it.
  std::atomic<std::uint32_t> order_change_depth{0};
  // Listers and cloners whose walks writers kept racing, waiting for a snapshot (VarMap.cpp),
  // and the order version the newest of them needs one from (even; +1 once a writer took it).
  mutable std::atomic<std::uint32_t> snapshot_waiters{0};
  mutable std::atomic<std::uint64_t> snapshot_wanted{0};

  alignas(64) mutable quarn::internal::Mutex mutex;  // serialises writers but replacements
  MapEntry* last QUARN_GUARDED_BY(mutex) = nullptr;
  std::size_t occupied QUARN_GUARDED_BY(mutex) = 0;  // table slots holding an entry or a marker
  // A private copy a writer took for the waiting listers: set under the mutex, taken out by
  // whoever exchanges it (the map's reference goes with it).
  mutable std::atomic<VarMap*> snapshot{nullptr};
  // The keys at the current order version, if a lister kept them: set by listers, taken out by
  // the next writer that changes the order, or by a lister that finds its block stale; retired
  // by listers only (VarMap.cpp).
  mutable std::atomic<KeyBlock*> key_block{nullptr};
};

// Two lines, the readers' and the writers', where the mutex leaves room for the snapshot; the
// key block's pointer, read once per keys() and written once per order change that follows
// one, takes a third.
static_assert(sizeof(quarn::internal::Mutex) > 40 || sizeof(VarMap) == 192);

}  // namespace quarn::core
