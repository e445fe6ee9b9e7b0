// SPDX-License-Identifier: MIT
// Variant maps and the invocation of the callback objects stored in them.
#include "Types.hpp"

#include "Fork.hpp"
#include "Hazard.hpp"
#include "KeyHash.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace quarn::core {

MapEntry* MapEntry::make(std::string_view key, std::size_t hash,
                         quarn_core_object* value) noexcept {
  void* memory = ::operator new(sizeof(MapEntry) + key.size() + 1, std::nothrow);
  if (memory == nullptr) return nullptr;
  auto* entry = new (memory) MapEntry(hash, key.size(), value);
  char* text = reinterpret_cast<char*>(entry + 1);
  std::memcpy(text, key.data(), key.size());
  text[key.size()] = '\0';
  return entry;
}

void MapEntry::free(MapEntry* entry) noexcept {
  entry->~MapEntry();
  ::operator delete(static_cast<void*>(entry));
}

MapTable* MapTable::allocate(std::size_t capacity) noexcept {
  void* memory = ::operator new(sizeof(MapTable) + capacity * (sizeof(std::atomic<MapEntry*>) +
                                                               sizeof(std::atomic<std::uint16_t>)),
                                std::nothrow);
  if (memory == nullptr) return nullptr;
  return new (memory) MapTable(capacity - 1);
}

void MapTable::prepare(std::size_t n) noexcept {
  const std::size_t end = std::min(prepared + n, mask + 1);
  for (; prepared < end; ++prepared) {
    new (slots() + prepared) std::atomic<MapEntry*>(nullptr);
    new (const_cast<std::atomic<std::uint16_t>*>(tags()) + prepared) std::atomic<std::uint16_t>(0);
  }
}

void MapTable::free(MapTable* table) noexcept {
  // The one being filled has no successor of its own.
  for (MapTable* each : {table->successor, table}) {
    if (each == nullptr) continue;
    each->~MapTable();
    ::operator delete(static_cast<void*>(each));
  }
}

KeyBlock* KeyBlock::make(std::uint64_t version, std::size_t count, std::size_t text_size) noexcept {
  void* memory = std::malloc(sizeof(KeyBlock) + count * sizeof(std::size_t) + text_size);
  if (memory == nullptr) return nullptr;
  return new (memory) KeyBlock(version, count, text_size);
}

void KeyBlock::free(KeyBlock* block) noexcept {
  block->~KeyBlock();
  std::free(block);
}

namespace {

// A removed entry's slot until the table is rebuilt; compared, never dereferenced.
constinit char removed_marker = 0;
MapEntry* removed() noexcept { return reinterpret_cast<MapEntry*>(&removed_marker); }

// Whether two texts of n bytes are equal. Most keys are short: up to 16 bytes they are
// compared in two overlapping words each, without a call.
inline bool same_text(const char* a, const char* b, std::size_t n) noexcept {
  const auto words_equal = [](const char* x, const char* y, std::size_t m, auto word) noexcept {
    using Word = decltype(word);
    Word xs[2];
    Word ys[2];
    std::memcpy(&xs[0], x, sizeof(Word));
    std::memcpy(&xs[1], x + m - sizeof(Word), sizeof(Word));
    std::memcpy(&ys[0], y, sizeof(Word));
    std::memcpy(&ys[1], y + m - sizeof(Word), sizeof(Word));
    return ((xs[0] ^ ys[0]) | (xs[1] ^ ys[1])) == 0;
  };
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) return words_equal(a, b, n, std::uint64_t{});
  if (n >= 4) return words_equal(a, b, n, std::uint32_t{});
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Whether the entry, not a removed one's marker, holds key.
bool holds(const MapEntry* entry, std::string_view key, std::size_t hash) noexcept {
  return entry != removed() && entry->hash == hash && entry->size == key.size() &&
         same_text(entry->key().data(), key.data(), key.size());
}

// For writers, which exclude each other with the map's mutex, and for a table no reader can
// see yet: the index of the first slot on the probe from hash's home slot that is empty or
// whose entry (or removed one's marker) `stop` takes.
template <class Stop>
inline std::size_t probe(const MapTable& table, std::size_t hash, Stop stop) noexcept {
  for (std::size_t i = hash & table.mask;; i = (i + 1) & table.mask) {
    MapEntry* entry = table.slots()[i].load(std::memory_order_relaxed);
    if (entry == nullptr || stop(entry)) return i;
  }
}

// The same: the index of the slot holding the entry under key, or of the empty slot that
// ends its probe.
inline std::size_t slot_of(const MapTable& table, std::string_view key, std::size_t hash) noexcept {
  return probe(table, hash, [&](const MapEntry* entry) { return holds(entry, key, hash); });
}

// The same, for a key known to be absent: the index of the first marker on its probe, else
// of the empty slot that ends it.
inline std::size_t free_slot(const MapTable& table, std::size_t hash) noexcept {
  return probe(table, hash, [](const MapEntry* entry) { return entry == removed(); });
}

// The same: the entry under key, or null.
inline MapEntry* find(const MapTable* table, std::string_view key, std::size_t hash) noexcept {
  if (table == nullptr) return nullptr;
  return table->slots()[slot_of(*table, key, hash)].load(std::memory_order_relaxed);
}

// The reader's slots (Hazard.hpp): keys() walks the order list with the entry and value
// slots in turn, each entry published before the one before it is let go.
enum : int { kTableSlot = 0, kEntrySlot = 1, kValueSlot = 2 };

// Without a lock: the entry under key, published in the entry slot, or null. An entry read
// from the map's current table is reachable (a writer marks its slot, or replaces the table,
// before retiring it), so each entry published is checked to come from the map's table; when
// a writer has replaced it, the search starts again in the new one. A slot whose tag differs
// holds another key's entry, or one removed since (the tag is written before the slot).
MapEntry* find_published(const VarMap& map, const hazard::Reader& reader, std::string_view key,
                         std::size_t hash) noexcept {
  const std::uint16_t tag = MapTable::tag_of(hash);
  for (;;) {
    // (W1) pairs with (W1) in make_room() and step_move(), through protect()'s load: the
    // table's slots and tags as their writer made them
    const MapTable* table = reader.protect(kTableSlot, map.table);
    if (table == nullptr) return nullptr;
    for (std::size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
      // (G2) pairs with (G1) in place(): the tag read next is the one written for this entry
      // or a later one
      const MapEntry* seen = table->slots()[i].load(std::memory_order_acquire);
      if (seen == nullptr) return nullptr;
      // Relaxed: ordered after the slot by (G2); a later tag means the entry seen has gone
      if (seen == removed() || table->tags()[i].load(std::memory_order_relaxed) != tag) continue;
      // (P), and (C) of the slot, pair with a remove's (U) and the scan's (S)
      MapEntry* entry = reader.protect(kEntrySlot, table->slots()[i]);
      // (C1) pairs with (U1) in step_move() and quarn_varmap_clear(): an entry of the map's
      // table is reachable (model: check, the table still the map's)
      if (map.table.load(std::memory_order_seq_cst) != table) break;
      if (entry == nullptr) return nullptr;
      if (holds(entry, key, hash)) return entry;
    }
  }
}

// A new reference to the entry's value, or null once it has been removed. The value is
// published before its count is taken: a writer may replace it, without the map's lock, and
// drop its last reference meanwhile.
quarn_core_object* retain_value(const hazard::Reader& reader, MapEntry& entry,
                                int slot = kValueSlot) noexcept {
  for (;;) {
    quarn_core_object* value = reader.protect(slot, entry.value);
    if (value == nullptr) return nullptr;
    if (try_add_ref(value)) return value;  // model: use
    // Its last reference went just now: a writer has put its successor in the entry.
  }
}

// Puts value in place of the value of a key already in the map, without the map's lock;
// returns the value it replaced (the map's reference, now the caller's), or null when the
// key is not there. Only this swaps one value for another: remove and clear take a value out
// with an exchange, so each either comes first and makes the swap fail, or comes after and
// takes the new value. A thread without a record of its own leaves it to the locked path.
quarn_core_object* replace_value(const VarMap& map, std::string_view key, std::size_t hash,
                                 quarn_core_object* value) noexcept {
  hazard::Record* own = hazard::own_record();
  if (own == nullptr) [[unlikely]] {
    return nullptr;
  }
  const hazard::Reader reader(own);
  MapEntry* entry = find_published(map, reader, key, hash);
  if (entry == nullptr) return nullptr;
  // Relaxed, as the exchange's failure: only a guess it checks; nothing is read through it.
  quarn_core_object* old = entry->value.load(std::memory_order_relaxed);
  // Its count is dropped next, most often by the value's last reference: fetched meanwhile.
  __builtin_prefetch(old, 1);
  // model: replace
  do {
    if (old == nullptr) return nullptr;  // removed meanwhile
    // (U) pairs with (C) in protect(), as retain_value() re-reads the value; also the release
    // that publishes the new value's fields
  } while (!entry->value.compare_exchange_weak(old, value, std::memory_order_seq_cst,
                                               std::memory_order_relaxed));
  return old;
}

// A writer changing the insertion order, for keys()'s consistency check.
class OrderChange {
public:
  explicit OrderChange(VarMap& map) noexcept QUARN_REQUIRES(map.mutex)
      : map_(map), version_(map.order_version.load(std::memory_order_relaxed) + 1) {
    // Relaxed: only writers write the version, under the lock; the depth is published by the
    // store below, and a fork child's depth is its own thread's.
    map_.order_change_depth.store(fork::depth.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
    // (U3) pairs with (C3) in walk_order(): stored before any entry is unlinked. Also (V1), a
    // release: a lister that reads the odd version sees this change's depth, not an older one.
    // (B1) with refresh_snapshot()'s load of the key block, after it.
    map_.order_version.store(version_, std::memory_order_seq_cst);
  }
  // (V1) pairs with (V2), the version read before a walk: a lister that reads the even version
  // sees the whole change, its links included
  ~OrderChange() { map_.order_version.store(version_ + 1, std::memory_order_release); }
  OrderChange(const OrderChange&) = delete;
  OrderChange& operator=(const OrderChange&) = delete;

private:
  VarMap& map_;
  const std::uint64_t version_;
};

// A table's move to the next one, in steps: a writer call makes the next one's slots empty,
// 1,024 at a time (10 KiB: the first writes to two or three pages, whose faults a virtual
// machine may make slow), then moves up to 128 entries into it, in insertion order. Entries
// appended meanwhile go into the map's table after the cursor (append), and one removed is
// marked in both (leave_move), so the next one holds every entry when the cursor reaches the
// end; it then takes the map's table's place, with the same store a rebuild made. With 128
// moved per entry appended, a table that starts moving at three quarters full is replaced
// before it is 76 % full, and both tables are kept for as short a time.
// These writer steps run under the map's mutex: their relaxed loads and stores are of what
// only writers write (the table, its slots and links, the count), or of a table no reader
// sees before (W1).
constexpr std::size_t kSlotsPerStep = 1024;
constexpr std::size_t kMovesPerStep = 128;

// The smallest table at most half full with `live` entries.
std::size_t capacity_for(std::size_t live) noexcept {
  std::size_t capacity = 8;
  while (capacity < live * 2) capacity *= 2;
  return capacity;
}

// Begins the map's table's move to one of `capacity` slots; false when out of memory.
bool start_move(VarMap& map, MapTable& table, std::size_t capacity) noexcept
    QUARN_REQUIRES(map.mutex) {
  MapTable* next = MapTable::allocate(capacity);
  if (next == nullptr) return false;
  next->cursor = map.first.load(std::memory_order_relaxed);
  table.successor = next;
  return true;
}

// One writer call's step of a move under way; the table replaced goes to `retired`.
void step_move(VarMap& map, MapTable*& retired) noexcept QUARN_REQUIRES(map.mutex) {
  MapTable* table = map.table.load(std::memory_order_relaxed);
  MapTable* next = table != nullptr ? table->successor : nullptr;
  if (next == nullptr) return;
  if (!next->prepared_all()) {
    next->prepare(kSlotsPerStep);
    if (!next->prepared_all()) return;
  }
  for (std::size_t moved = 0; moved < kMovesPerStep && next->cursor != nullptr; ++moved) {
    MapEntry* entry =
        std::exchange(next->cursor, next->cursor->next.load(std::memory_order_relaxed));
    const std::size_t i = free_slot(*next, entry->hash);
    if (next->slots()[i].load(std::memory_order_relaxed) == nullptr) ++next->filled;
    next->place(i, entry, entry->hash);
  }
  if (next->cursor != nullptr) return;
  table->successor = nullptr;
  // (U1) pairs with (C1) in find_published(): a reader still in the old table sees it gone
  // before the table is retired; and (W1), the release of the new one's slots
  // (model: make_room)
  map.table.store(next, std::memory_order_seq_cst);
  map.occupied = next->filled;
  retired = table;
}

// Under the map's mutex, as the entry leaves the map: a move under way does not take it, or
// marks it where it took it. The cursor passes the last entry only in a step that then
// completes the move, never while slots are still being made: a table of n > 1,024 slots is
// made in n / 1,024 calls, and there are more than n / 4 entries to remove first.
void leave_move(const MapTable& table, MapEntry& entry) noexcept {
  MapTable* next = table.successor;
  if (next == nullptr) return;
  if (next->cursor == &entry) {
    next->cursor = entry.next.load(std::memory_order_relaxed);
  } else if (next->prepared_all()) {  // before that, nothing has moved
    std::atomic<MapEntry*>& slot = next->slots()[slot_of(*next, entry.key(), entry.hash)];
    if (slot.load(std::memory_order_relaxed) == &entry) {
      slot.store(removed(), std::memory_order_relaxed);
    }
  }
}

// Room for one more entry in the map's table: a first table, or a step of a move, begun at
// three quarters full (markers included) into a table at most half full. False when out of
// memory (nothing changed).
bool make_room(VarMap& map, MapTable*& retired) noexcept QUARN_REQUIRES(map.mutex) {
  MapTable* table = map.table.load(std::memory_order_relaxed);
  if (table == nullptr) {
    MapTable* first = MapTable::allocate(capacity_for(1));
    if (first == nullptr) return false;
    first->prepare(first->mask + 1);
    // (W1) pairs with (W1) in find_published(): readers see the table with its slots.
    // Nothing is unlinked here, so a release would do; seq_cst as the move's last step.
    map.table.store(first, std::memory_order_seq_cst);
    return true;
  }
  if (table->successor == nullptr && (map.occupied + 1) * 4 > (table->mask + 1) * 3 &&
      !start_move(map, *table, capacity_for(map.count.load(std::memory_order_relaxed) + 1))) {
    return false;
  }
  step_move(map, retired);
  return true;
}

// Adds a key known to be absent, taking over the caller's reference to value. False when
// out of memory (nothing changed).
bool append(VarMap& map, std::string_view key, std::size_t hash, quarn_core_object* value,
            MapTable*& retired) noexcept QUARN_REQUIRES(map.mutex) {
  MapEntry* entry = MapEntry::make(key, hash, value);
  if (entry == nullptr) return false;
  if (!make_room(map, retired)) {
    MapEntry::free(entry);
    return false;
  }
  MapTable& table = *map.table.load(std::memory_order_relaxed);
  const std::size_t i = free_slot(table, hash);
  if (table.slots()[i].load(std::memory_order_relaxed) == nullptr) ++map.occupied;
  {
    OrderChange change(map);
    entry->prev = map.last;
    // (E1) pairs with (E2) in walk_order(): a walker that reaches the entry sees it whole
    if (map.last != nullptr) {
      map.last->next.store(entry, std::memory_order_release);  // (E1)
    } else {
      map.first.store(entry, std::memory_order_release);  // (E1)
    }
    map.last = entry;
  }
  table.place(i, entry, hash);
  // (Z1) pairs with (Z2) in quarn_varmap_size(): a caller that reads the count sees the entry
  map.count.store(map.count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  return true;
}

// Takes the entry out of the order list; readers walking it can go on through the entry's
// own next pointer, which stays as it is.
void unlink(VarMap& map, MapEntry& entry) noexcept QUARN_REQUIRES(map.mutex) {
  OrderChange change(map);
  MapEntry* next = entry.next.load(std::memory_order_relaxed);
  // (E1) pairs with (E2) in walk_order(): the entry after it may be an earlier writer's, seen
  // whole through this writer's lock
  if (entry.prev != nullptr) {
    entry.prev->next.store(next, std::memory_order_release);  // (E1)
  } else {
    map.first.store(next, std::memory_order_release);  // (E1)
  }
  if (next != nullptr) {
    next->prev = entry.prev;
  } else {
    map.last = entry.prev;
  }
}

void retire_table(MapTable* table) noexcept {
  if (table != nullptr) hazard::retire(table);
}

bool check_key(const char* function, const char* key) noexcept {
  if (key != nullptr) return true;
  set_error(function, {"null key"});
  return false;
}

// What an invocation found under its name, read in one read section.
struct Target {
  bool found = false;
  Kind kind = Kind::Callback;
  std::uint64_t id = 0;
};

// The value under key, published in the value slot, without a reference: readable while the
// reader lasts, and read unchecked, as a replacement may retire, and so hide, it meanwhile.
// Null for a missing key.
const quarn_core_object* find_value(const VarMap& map, const hazard::Reader& reader,
                                    std::string_view key) noexcept {
  MapEntry* entry = find_published(map, reader, key, hash_key(key));
  return entry != nullptr ? reader.protect(kValueSlot, entry->value) : nullptr;
}

// What is under key, read in one read section (the reader's record is let go before any
// entry point runs).
Target find_target(const VarMap& map, std::string_view key) noexcept {
  const hazard::Reader reader;
  const quarn_core_object* value = find_value(map, reader, key);
  if (value == nullptr) return Target{};
  const Kind kind = quarn::internal::read_unchecked(value->kind);
  if (kind != Kind::Callback) return Target{true, kind, 0};
  return Target{true, Kind::Callback,
                quarn::internal::read_unchecked(static_cast<const Callback*>(value)->id)};
}

// Looks the name up, then calls the entry point for `arity` arguments outside the read
// section, so the callable may use this map. Zero arguments go through the one-argument
// entry point. The callback object is not retained: its id is copied while the section keeps
// its memory, and an id whose callable has gone meanwhile simply misses in the binding.
// The arguments are borrowed: the caller's references keep them alive for the whole call.
void invoke(const char* function, CoreHandle map, const char* name, int arity, CoreHandle a1,
            CoreHandle a2, CoreHandle a3) {
  const VarMap* varmap = as<VarMap>(map, function);
  if (varmap == nullptr || !check_key(function, name)) return;
  const Target target = find_target(*varmap, name);
  if (!target.found) {
    set_error(function, {"no callback under key '", name, "'"});
    return;
  }
  if (target.kind != Kind::Callback) {
    set_error(function, {"the value under key '", name, "' is a ", type_name(target.kind),
                         ", not a callback"});
    return;
  }
  // (I2) pairs with (I1) in Callback.cpp's registrations: the entry point is seen ready
  switch (arity) {
    case 0:
    case 1:
      if (auto fn = invoker_1arg.load(std::memory_order_acquire)) {  // (I2)
        fn(target.id, a1);
        return;
      }
      break;
    case 2:
      if (auto fn = invoker_2arg.load(std::memory_order_acquire)) {  // (I2)
        fn(target.id, a1, a2);
        return;
      }
      break;
    default:
      if (auto fn = invoker_3arg.load(std::memory_order_acquire)) {  // (I2)
        fn(target.id, a1, a2, a3);
        return;
      }
      break;
  }
  set_error(function, {"no entry point registered for ", arity <= 1   ? "one argument"
                                                         : arity == 2 ? "two arguments"
                                                                      : "three arguments"});
}

// Copies of the keys in insertion order, as quarn_varmap_keys hands them out: one block, the
// array of pointers first and the texts behind it, so that a thousand keys cost one
// allocation, not a thousand. While it is filled, each pointer holds its text's offset.
class KeyCopies {
public:
  KeyCopies() noexcept = default;
  KeyCopies(const KeyCopies&) = delete;
  KeyCopies& operator=(const KeyCopies&) = delete;
  ~KeyCopies() { std::free(block_); }

  // Room for `capacity` keys and `text_bytes` of text in all; false when out of memory.
  bool reserve(std::size_t capacity, std::size_t text_bytes) noexcept {
    capacity = std::max(capacity, capacity_);
    text_bytes = std::max(text_bytes, text_capacity_);
    if (capacity == capacity_ && text_bytes == text_capacity_) return true;
    auto* grown = static_cast<char*>(std::realloc(block_, capacity * sizeof(char*) + text_bytes));
    if (grown == nullptr) return false;
    if (capacity != capacity_) {
      std::memmove(grown + capacity * sizeof(char*), grown + capacity_ * sizeof(char*), text_size_);
    }
    block_ = grown;
    capacity_ = capacity;
    text_capacity_ = text_bytes;
    return true;
  }
  bool add(std::string_view key) noexcept {
    const std::size_t end = text_size_ + key.size() + 1;
    if (count_ == capacity_ || end > text_capacity_) {
      if (!reserve(count_ == capacity_ ? std::max<std::size_t>(capacity_ * 2, 16) : capacity_,
                   std::max(end, text_capacity_ * 2))) {
        return false;
      }
    }
    char* text = texts() + text_size_;
    std::memcpy(text, key.data(), key.size());
    text[key.size()] = '\0';
    offsets()[count_++] = text_size_;
    text_size_ = end;
    return true;
  }
  void clear() noexcept { count_ = text_size_ = 0; }
  std::size_t count() const noexcept { return count_; }
  // The keys of a block, in place of any added; false when out of memory.
  bool assign(const KeyBlock& block) noexcept {
    clear();
    if (!reserve(block.count, block.text_size)) return false;
    std::memcpy(offsets(), block.offsets(), block.count * sizeof(std::size_t));
    std::memcpy(texts(), block.texts(), block.text_size);
    count_ = block.count;
    text_size_ = block.text_size;
    return true;
  }
  // A block of these keys, tagged with `version`; null when out of memory.
  KeyBlock* to_block(std::uint64_t version) noexcept {
    KeyBlock* block = KeyBlock::make(version, count_, text_size_);
    if (block == nullptr) return nullptr;
    std::memcpy(block->offsets(), offsets(), count_ * sizeof(std::size_t));
    std::memcpy(block->texts(), texts(), text_size_);
    return block;
  }
  // The copies for the caller; null when there are none.
  char** release() noexcept {
    if (count_ == 0) return nullptr;
    char** keys = reinterpret_cast<char**>(block_);
    for (std::size_t i = 0; i < count_; ++i) keys[i] = texts() + offsets()[i];
    block_ = nullptr;
    capacity_ = count_ = text_capacity_ = text_size_ = 0;
    return keys;
  }

private:
  std::size_t* offsets() noexcept { return reinterpret_cast<std::size_t*>(block_); }
  char* texts() noexcept { return block_ + capacity_ * sizeof(char*); }

  static_assert(sizeof(std::size_t) == sizeof(char*));
  char* block_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::size_t text_capacity_ = 0;
  std::size_t text_size_ = 0;
};

enum class Collected { Done, Raced, OutOfMemory };

// An order change that no thread of this process will finish: in a child of fork(), the
// list stays as that thread left it (each of its steps leaves every key listed at most once).
// Relaxed: the depth is ordered by the version's load (V2) before; fork::depth changes only
// in a child's one thread.
bool change_left_by_fork(const VarMap& map, std::uint64_t version) noexcept {
  return version % 2 != 0 && map.order_change_depth.load(std::memory_order_relaxed) !=
                                 fork::depth.load(std::memory_order_relaxed);
}

// One walk of the order list, calling visit(entry) for each entry; visit returns false when
// out of memory. Raced: a writer changed the order meanwhile (what was visited may miss or
// repeat a key), so the caller walks again. Each entry is published before it is read, and
// read only while the order is as it was when the walk began: then it was still linked when
// published (a writer changes the version before unlinking, see OrderChange). The entries
// take the entry and value slots in turn; the table slot is left to visit.
template <class Visit>
Collected walk_order(const VarMap& map, const hazard::Reader& reader, Visit visit) noexcept {
  // (V2) pairs with (V1) in OrderChange: at an even version, the list as its last change left
  // it; at an odd one, that change's depth
  const std::uint64_t before = map.order_version.load(std::memory_order_seq_cst);
  if (before % 2 != 0 && !change_left_by_fork(map, before)) return Collected::Raced;
  int slot = kEntrySlot;
  // (E2) pairs with (E1) in append() and unlink(), through protect()'s loads of the links
  for (MapEntry* entry = reader.protect(slot, map.first); entry != nullptr;
       entry = reader.protect(slot, entry->next)) {
    // (C3) pairs with (U3) in OrderChange: an entry published after a writer began to unlink
    // it is not read
    if (map.order_version.load(std::memory_order_seq_cst) != before) {
      return Collected::Raced;
    }
    if (!visit(*entry)) return Collected::OutOfMemory;
    slot = slot == kEntrySlot ? kValueSlot : kEntrySlot;
  }
  // (C3): no change since the walk began, so none of its keys was missed or repeated
  return map.order_version.load(std::memory_order_seq_cst) == before ? Collected::Done
                                                                     : Collected::Raced;
}

Collected collect_keys(const VarMap& map, const hazard::Reader& reader, KeyCopies& out) noexcept {
  // Relaxed: only a size to reserve; the walk finds the keys.
  const std::size_t expected = map.count.load(std::memory_order_relaxed);
  constexpr std::size_t kTextPerKey = 16;  // most keys are short
  const std::size_t keys = std::max<std::size_t>(expected, 16);
  if (expected != 0 && !out.reserve(keys, keys * kTextPerKey)) return Collected::OutOfMemory;
  return walk_order(map, reader, [&out](const MapEntry& entry) { return out.add(entry.key()); });
}

// Appends the entry's key with `value` (the caller's reference, taken over) to a copy no other
// thread sees yet: its lock is not taken (see quarn_varmap_clone) and its old tables go at
// once. False when out of memory, the reference dropped.
bool append_private(VarMap& copy, const MapEntry& entry,
                    quarn_core_object* value) noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
  MapTable* superseded = nullptr;
  if (!append(copy, entry.key(), entry.hash, value, superseded)) {
    drop_ref(value);
    return false;
  }
  if (superseded != nullptr) MapTable::free(superseded);
  return true;
}

// The same for a snapshot, which is only ever walked: linked at the end of its order list,
// with no table.
bool link_private(VarMap& snapshot, const MapEntry& entry,
                  quarn_core_object* value) noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
  MapEntry* copy = MapEntry::make(entry.key(), entry.hash, value);
  if (copy == nullptr) {
    drop_ref(value);
    return false;
  }
  copy->prev = snapshot.last;
  (snapshot.last != nullptr ? snapshot.last->next : snapshot.first)
      .store(copy, std::memory_order_relaxed);
  snapshot.last = copy;
  snapshot.count.store(snapshot.count.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
  return true;
}

// Appends each entry's value (retained) to a private copy.
Collected copy_values(const VarMap& map, const hazard::Reader& reader, VarMap& copy) noexcept {
  return walk_order(map, reader, [&](MapEntry& entry) noexcept {
    quarn_core_object* value = retain_value(reader, entry, kTableSlot);
    // Null: removed meanwhile, and the walk is raced.
    return value == nullptr || append_private(copy, entry, value);
  });
}

// Snapshots. A lister (keys or clone) whose walks writers keep racing would walk for as long
// as they write; it may not take the map's lock instead, which would make every writer wait
// for it, stopped or preempted. So it asks the writers for a snapshot: the next writer that
// changes the order takes a private copy of the map under its lock, once per request, and
// the lister copies from that. No writer waits for a lister; a lister stopped for good costs
// the writers one copy and keeps one copy alive until the last waiting lister is done.
constexpr int kWalksBeforeSnapshot = 4;

// Even: the version a snapshot must have been taken at or after, for a lister that began at
// `version` (odd while a change was under way).
std::uint64_t needed_from(std::uint64_t version) noexcept { return version + version % 2; }

// A lister waiting for a snapshot, for its lifetime.
class SnapshotWait {
public:
  SnapshotWait(const VarMap& map, std::uint64_t needed) noexcept : map_(map) {
    // (M1) pairs with (M1) in refresh_snapshot(), which reads the count before the request: a
    // writer that misses this waiter or its request leaves the request to the next writer
    map.snapshot_waiters.fetch_add(1, std::memory_order_seq_cst);
    // A request not yet taken (low bit clear), for the newest version any waiter needs.
    // Relaxed, as the exchange's failure: a guess it checks.
    std::uint64_t wanted = map.snapshot_wanted.load(std::memory_order_relaxed);
    std::uint64_t asked = 0;
    do {
      asked = std::max(wanted & ~std::uint64_t{1}, needed);
      // (M2) pairs with (M2) in refresh_snapshot(): read-modify-writes of one word, so a
      // request made after the one a writer serves makes that writer's mark fail, and stays open
    } while (wanted != asked &&
             !map.snapshot_wanted.compare_exchange_weak(wanted, asked, std::memory_order_seq_cst,
                                                        std::memory_order_relaxed));
  }
  // The last waiter lets the snapshot go (a writer may still publish one just after: it then
  // sees no waiter and lets it go itself, see refresh_snapshot).
  ~SnapshotWait() {
    // (M3) pairs with (M3) in refresh_snapshot(): either this takes out a snapshot a writer
    // published, or that writer reads no waiter left and takes it out itself
    if (map_.snapshot_waiters.fetch_sub(1, std::memory_order_seq_cst) == 1) {
      // (M3); also (U), paired with (C) in snapshot_since()'s protect()
      if (VarMap* left = map_.snapshot.exchange(nullptr, std::memory_order_seq_cst)) {
        drop_ref(left);
      }
    }
  }
  SnapshotWait(const SnapshotWait&) = delete;
  SnapshotWait& operator=(const SnapshotWait&) = delete;

private:
  const VarMap& map_;
};

// A reference to the map's snapshot if it was taken at or after `needed`, else null.
VarMap* snapshot_since(const VarMap& map, std::uint64_t needed) noexcept {
  VarMap* snapshot = nullptr;
  {
    const hazard::Reader reader;
    // (M4) pairs with (M4) in refresh_snapshot(): the copy is seen whole
    snapshot = reader.protect(kTableSlot, map.snapshot);
    if (snapshot == nullptr || !try_add_ref(snapshot)) return nullptr;
  }
  // Relaxed: a snapshot is never written once (M4) has published it.
  if (snapshot->order_version.load(std::memory_order_relaxed) >= needed) return snapshot;
  drop_ref(snapshot);
  return nullptr;
}

// Walks without a lock, a few times; then walks on as a waiting lister until a walk is not
// raced or a writer's snapshot has come, which `from_snapshot` copies (a snapshot is never
// written: it is read without slots).
template <class Walk, class FromSnapshot>
Collected read_in_order(const VarMap& map, Walk walk, FromSnapshot from_snapshot) noexcept {
  // (V2) pairs with (V1) in OrderChange; seq_cst is more than this needs (an acquire would do),
  // kept as the version's other loads
  const std::uint64_t needed = needed_from(map.order_version.load(std::memory_order_seq_cst));
  for (int attempt = 0; attempt < kWalksBeforeSnapshot; ++attempt) {
    const Collected result = walk();
    if (result != Collected::Raced) return result;
  }
  const SnapshotWait waiting(map, needed);
  for (;;) {
    if (VarMap* snapshot = snapshot_since(map, needed)) {
      const ScopedRef held(snapshot);
      return from_snapshot(*snapshot);
    }
    const Collected result = walk();
    if (result != Collected::Raced) return result;
  }
}

// Under the map's lock (relaxed loads of what only writers write): a private copy of its
// order list, the values retained (published with the seq_cst exchange that puts it in the
// map); null when out of memory,
// or when this thread has no record of its own and another holds the reserve (the lister
// then waits for the next writer).
VarMap* take_snapshot(const VarMap& map) noexcept QUARN_REQUIRES(map.mutex) {
  hazard::Record* record = hazard::own_record();
  if (record == nullptr) record = hazard::try_borrow_reserve();
  if (record == nullptr) return nullptr;
  const hazard::Reader reader(record);
  auto* copy = new (std::nothrow) VarMap();
  if (copy == nullptr) return nullptr;
  for (MapEntry* entry = map.first.load(std::memory_order_relaxed); entry != nullptr;
       entry = entry->next.load(std::memory_order_relaxed)) {
    quarn_core_object* value = retain_value(reader, *entry);
    if (value != nullptr && !link_private(*copy, *entry, value)) {
      drop_ref(copy);
      return nullptr;
    }
  }
  copy->order_version.store(map.order_version.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
  mark_published(copy);  // listers hold its address before they hold a reference
  return copy;
}

// Key blocks the writers took out of their maps, for the next keys() of any map to retire:
// a block is made by a lister, and a writer that freed one could wait on the allocator's lock
// of a lister preempted (or stopped for good) inside malloc.
constinit std::atomic<KeyBlock*> blocks_let_go{nullptr};

void let_go_of(KeyBlock* block) noexcept {
  // Relaxed, as the exchange's failure: a guess it checks.
  KeyBlock* head = blocks_let_go.load(std::memory_order_relaxed);
  do {
    block->next_retired = head;
    // (B4) pairs with (B4) in retire_blocks_let_go(): the links are seen whole
  } while (!blocks_let_go.compare_exchange_weak(head, block, std::memory_order_release,
                                                std::memory_order_relaxed));
}

// In keys(): retires the blocks writers let go of (model: block hand-back).
void retire_blocks_let_go() noexcept {
  // Relaxed: a quick test; (B4) below takes the blocks.
  if (blocks_let_go.load(std::memory_order_relaxed) == nullptr) [[likely]] {
    return;
  }
  // (B4) pairs with (B4) in let_go_of(): the links are the writers'.
  KeyBlock* block = blocks_let_go.exchange(nullptr, std::memory_order_acquire);
  while (block != nullptr) hazard::retire(std::exchange(block, block->next_retired));
}

// Snapshots a writer lets go of under the lock, dropped once it is released.
struct SnapshotsLetGo {
  VarMap* maps[2] = {nullptr, nullptr};
  SnapshotsLetGo() noexcept = default;
  SnapshotsLetGo(const SnapshotsLetGo&) = delete;
  SnapshotsLetGo& operator=(const SnapshotsLetGo&) = delete;
  ~SnapshotsLetGo() {
    for (VarMap* map : maps) {
      if (map != nullptr) drop_ref(map);
    }
  }
};

// At the end of a writer's change of the order, under the lock: a new snapshot when a lister
// waits for one not yet taken, none when no lister waits.
void refresh_snapshot(VarMap& map, SnapshotsLetGo& let_go) noexcept QUARN_REQUIRES(map.mutex) {
  // (B1) after the version's first store (U3), pairs with (B2) in keep_key_block(): either this
  // sees a block a lister kept at the old version, or that lister's check sees the new version
  // (model: block let go).
  if (map.key_block.load(std::memory_order_seq_cst) != nullptr) [[unlikely]] {
    // (B3) pairs with (B3) in keep_key_block(): one of the two takes the block out; also the
    // acquire of the lister's block, passed on to (B4)
    if (KeyBlock* block = map.key_block.exchange(nullptr, std::memory_order_seq_cst)) {
      let_go_of(block);
    }
  }
  // After the version's last store: a lister that saw this writer race its walk asked first.
  // (M1) pairs with (M1) in SnapshotWait: no waiter, no snapshot kept.
  if (map.snapshot_waiters.load(std::memory_order_seq_cst) == 0) [[likely]] {
    // Relaxed: only writers, under this lock, put one there; a lister that took it out since
    // leaves the exchange null.
    if (map.snapshot.load(std::memory_order_relaxed) != nullptr) {
      // (U), paired with (C) in snapshot_since()'s protect()
      let_go.maps[0] = map.snapshot.exchange(nullptr, std::memory_order_seq_cst);
    }
    return;
  }
  // (M1) pairs with (M1) in SnapshotWait
  std::uint64_t wanted = map.snapshot_wanted.load(std::memory_order_seq_cst);
  if (wanted % 2 != 0) return;  // taken already: the snapshot there serves it
  VarMap* made = take_snapshot(map);
  if (made == nullptr) return;  // the next writer tries again
  // (M4) pairs with (M4) in snapshot_since(): the copy is published whole; (M3) pairs with
  // (M3) in ~SnapshotWait; and (U) for the snapshot it replaces, paired with (C) in protect()
  let_go.maps[0] = map.snapshot.exchange(made, std::memory_order_seq_cst);
  // (M2) pairs with (M2) in SnapshotWait: a newer request than the one served stays open.
  // Relaxed failure: nothing is read through it.
  map.snapshot_wanted.compare_exchange_strong(wanted, wanted + 1, std::memory_order_seq_cst,
                                              std::memory_order_relaxed);
  // (M3) pairs with (M3) in ~SnapshotWait: the last one left
  if (map.snapshot_waiters.load(std::memory_order_seq_cst) == 0) {
    // (M3), and (U) as above
    let_go.maps[1] = map.snapshot.exchange(nullptr, std::memory_order_seq_cst);
  }
}

// Key blocks. A lister whose walk no writer raced keeps its keys in the map for the next
// listers, which copy them whole, without a slot for each entry, while the order version is
// the one the block was made at; the next writer that changes the order lets the block go.

// The keys of the map's block into `out`, if its block is of `version` (read before it).
// Raced: no such block. (model: block copy)
Collected copy_key_block(const VarMap& map, std::uint64_t version, KeyCopies& out) noexcept {
  const hazard::Reader reader;
  // Checked as a table is: a block the map still has is not yet retired.
  const KeyBlock* block = reader.protect(kTableSlot, map.key_block);
  if (block == nullptr || block->version != version) return Collected::Raced;
  return out.assign(*block) ? Collected::Done : Collected::OutOfMemory;
}

// After keys() walked the map at `version` (read before its walks), which no writer raced:
// a block of `keys` for the map. None when memory is short, or when another lister kept one.
// (model: block keep)
void keep_key_block(const VarMap& map, std::uint64_t version, KeyCopies& keys) noexcept {
  // Odd: a change a fork left unfinished, which the walk took as it stood.
  if (version % 2 != 0 || keys.count() == 0) return;
  // Relaxed: a quick test; (B2) below decides. The exchanges' failures read nothing through
  // the block.
  if (map.order_version.load(std::memory_order_relaxed) != version) return;
  KeyBlock* block = keys.to_block(version);
  if (block == nullptr) return;
  KeyBlock* none = nullptr;
  // (B2) pairs with (B1) in refresh_snapshot(), with the version's load below; also the
  // release that publishes the block's keys
  if (!map.key_block.compare_exchange_strong(none, block, std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
    KeyBlock::free(block);  // never seen by another thread
    return;
  }
  // (B2): a writer that changed the order meanwhile may have missed the block; whichever of
  // the two takes it out retires it.
  if (map.order_version.load(std::memory_order_seq_cst) == version) return;
  // (B3) pairs with (B3) in refresh_snapshot()
  if (map.key_block.compare_exchange_strong(block, nullptr, std::memory_order_seq_cst,
                                            std::memory_order_relaxed)) {
    hazard::retire(block);
  }
}

// Stores value under key, taking over one reference to it; false when out of memory (the
// map as it was, the reference still the caller's).
bool store_taking(VarMap& varmap, std::string_view name, quarn_core_object* value) noexcept {
  mark_published(value);
  const std::size_t hash = hash_key(name);
  // A replaced value keeps its key's place in the order.
  quarn_core_object* dropped = replace_value(varmap, name, hash, value);
  MapTable* superseded = nullptr;
  SnapshotsLetGo let_go;
  bool stored = true;
  if (dropped == nullptr) {
    const quarn::internal::LockGuard lock(varmap.mutex);
    // Relaxed: only writers store the table, under this lock.
    if (MapEntry* entry = find(varmap.table.load(std::memory_order_relaxed), name, hash)) {
      // (U) pairs with (C) in protect(), as retain_value() re-reads the value (model: unlink)
      dropped = entry->value.exchange(value, std::memory_order_seq_cst);
    } else if (append(varmap, name, hash, value, superseded)) {
      refresh_snapshot(varmap, let_go);
    } else {
      stored = false;
    }
  }
  if (dropped != nullptr) drop_ref(dropped);
  retire_table(superseded);
  return stored;
}

// The value under key read as the Value kind in place, for quarn_varmap_try_get_*: our
// decoders accept another kind only where an earlier decoder in the binding's order (int,
// float, double) takes it too, so the first that accepts is the value's own kind's.
template <class Value, class Out>
quarn_status read_in_place(const char* function, CoreHandle map, const char* key,
                           std::size_t length, Out* out) noexcept {
  const VarMap* varmap = as<VarMap>(map, function);
  if (varmap == nullptr || !check_key(function, key)) return QUARN_STATUS_BAD_ARGUMENTS;
  if (out == nullptr) {
    set_error(function, {"null output pointer"});
    return QUARN_STATUS_BAD_ARGUMENTS;
  }
  const hazard::Reader reader;
  const quarn_core_object* value = find_value(*varmap, reader, {key, length});
  if (value == nullptr) return QUARN_STATUS_ABSENT;
  if (quarn::internal::read_unchecked(value->kind) != Value::kKind) {
    return QUARN_STATUS_OTHER_KIND;
  }
  *out = quarn::internal::read_unchecked(static_cast<const Value*>(value)->value);
  return QUARN_STATUS_OK;
}

}  // namespace

quarn_core_object* VarMap::get(std::string_view key) const noexcept {
  const std::size_t hash = hash_key(key);
  const hazard::Reader reader;
  MapEntry* entry = find_published(*this, reader, key, hash);
  return entry != nullptr ? retain_value(reader, *entry) : nullptr;
}

// No other reference is left, so no writer: nothing to lock, and relaxed throughout. Also
// empties a private copy.
void VarMap::release_contents() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
  MapEntry* entry = first.exchange(nullptr, std::memory_order_relaxed);
  while (entry != nullptr) {
    MapEntry* next = entry->next.load(std::memory_order_relaxed);
    drop_ref(entry->value.load(std::memory_order_relaxed));  // a map among them is queued
    MapEntry::free(entry);
    entry = next;
  }
  if (MapTable* old = table.exchange(nullptr, std::memory_order_relaxed)) MapTable::free(old);
  last = nullptr;
  occupied = 0;
  count.store(0, std::memory_order_relaxed);
  if (VarMap* taken = snapshot.exchange(nullptr, std::memory_order_relaxed)) drop_ref(taken);
  if (KeyBlock* kept = key_block.exchange(nullptr, std::memory_order_relaxed)) let_go_of(kept);
}

}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

CoreHandle quarn_varmap_create(void) { return make_object<VarMap>(__func__); }

// Read as keys() reads, without the source's lock. The copy is private until returned: its
// writer paths run without its lock (taking it under the source's would order two maps' locks
// one way here and, for reused memory, the other way in a later clone).
CoreHandle quarn_varmap_clone(CoreHandle map) QUARN_NO_THREAD_SAFETY_ANALYSIS {
  const VarMap* source = as<VarMap>(map, __func__);
  if (source == nullptr) return nullptr;
  auto* copy = make_object<VarMap>(__func__);
  if (copy == nullptr) return nullptr;
  const Collected result = read_in_order(
      *source,
      [&] {
        copy->release_contents();
        return copy_values(*source, hazard::Reader(), *copy);
      },
      [&](const VarMap& snapshot) {
        copy->release_contents();
        // Relaxed: a snapshot is never written once (M4) has published it.
        for (MapEntry* entry = snapshot.first.load(std::memory_order_relaxed); entry != nullptr;
             entry = entry->next.load(std::memory_order_relaxed)) {
          quarn_core_object* value = entry->value.load(std::memory_order_relaxed);
          add_ref(value);  // the snapshot holds it
          if (!append_private(*copy, *entry, value)) return Collected::OutOfMemory;
        }
        return Collected::Done;
      });
  if (result == Collected::OutOfMemory) {
    set_alloc_error(__func__);
    drop_ref(copy);
    return nullptr;
  }
  return copy;
}

CoreHandle quarn_varmap_get(CoreHandle map, const char* key) {
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return nullptr;
  return varmap->get(key);
}

void quarn_varmap_set(CoreHandle map, const char* key, CoreHandle value) {
  VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return;
  if (value == nullptr) {
    set_error(__func__, {"null value for key '", key, "'"});
    return;
  }
  add_ref(value);
  if (!store_taking(*varmap, key, value)) {
    set_alloc_error(__func__);
    drop_ref(value);  // the map is as it was
  }
}

quarn_bool quarn_varmap_contains(CoreHandle map, const char* key) {
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return 0;
  const std::string_view name(key);
  const std::size_t hash = hash_key(name);
  const hazard::Reader reader;
  MapEntry* entry = find_published(*varmap, reader, name, hash);
  // An acquire with no partner: only compared with null, nothing is read through it, so
  // relaxed would do.
  return entry != nullptr && entry->value.load(std::memory_order_acquire) != nullptr ? 1 : 0;
}

void quarn_varmap_remove(CoreHandle map, const char* key) {
  VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return;
  const std::string_view name(key);
  const std::size_t hash = hash_key(name);
  MapEntry* entry = nullptr;
  quarn_core_object* dropped = nullptr;
  MapTable* superseded = nullptr;
  SnapshotsLetGo let_go;
  {
    const quarn::internal::LockGuard lock(varmap->mutex);
    // Relaxed loads: only writers write the table, its slots and the count, under this lock.
    MapTable* table = varmap->table.load(std::memory_order_relaxed);
    if (table == nullptr) return;
    std::atomic<MapEntry*>& slot = table->slots()[slot_of(*table, name, hash)];
    entry = slot.load(std::memory_order_relaxed);
    if (entry == nullptr) return;
    // (U) pairs with (C) in protect(), as find_published() re-reads the slot (model: unlink)
    slot.store(removed(), std::memory_order_seq_cst);
    // (U) pairs with (C) in protect(), as retain_value() re-reads the value
    dropped = entry->value.exchange(nullptr, std::memory_order_seq_cst);
    leave_move(*table, *entry);
    unlink(*varmap, *entry);
    const std::size_t live = varmap->count.load(std::memory_order_relaxed) - 1;
    varmap->count.store(live, std::memory_order_release);  // (Z1), as in append()
    // Below an eighth full, far from the next growth, the map moves to a table at most half
    // full; out of memory, a later remove tries again.
    const std::size_t capacity = capacity_for(live);
    if (table->successor == nullptr && live * 8 < table->mask + 1 && capacity < table->mask + 1) {
      static_cast<void>(start_move(*varmap, *table, capacity));
    }
    step_move(*varmap, superseded);
    refresh_snapshot(*varmap, let_go);
  }
  drop_ref(dropped);
  hazard::retire(entry);
  retire_table(superseded);
}

int32_t quarn_varmap_size(CoreHandle map) {
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr) return 0;
  // (Z2) pairs with (Z1) in append(), quarn_varmap_remove() and quarn_varmap_clear()
  return static_cast<int32_t>(std::min<std::size_t>(varmap->count.load(std::memory_order_acquire),
                                                    std::numeric_limits<int32_t>::max()));
}

void quarn_varmap_clear(CoreHandle map) {
  VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr) return;
  MapEntry* entry = nullptr;
  MapTable* table = nullptr;
  SnapshotsLetGo let_go;
  {
    const quarn::internal::LockGuard lock(varmap->mutex);
    // (U1) pairs with (C1) in find_published() (model: unlink)
    table = varmap->table.exchange(nullptr, std::memory_order_seq_cst);
    {
      OrderChange change(*varmap);
      // (E1) pairs with (E2) in walk_order(). The acq_rel is more than it needs: the null it
      // stores publishes nothing, and the lock already orders the writers' links before it.
      entry = varmap->first.exchange(nullptr, std::memory_order_acq_rel);
      varmap->last = nullptr;
    }
    varmap->count.store(0, std::memory_order_release);  // (Z1), as in append()
    varmap->occupied = 0;
    refresh_snapshot(*varmap, let_go);
  }
  // Readers may still be in the old entries: each value leaves its entry before it is dropped.
  while (entry != nullptr) {
    // Relaxed: out of the list, its links are written no more.
    MapEntry* next = entry->next.load(std::memory_order_relaxed);
    // (U) pairs with (C) in protect() (model: unlink); an exchange, as a replacement without
    // the lock may still land before it.
    drop_ref(entry->value.exchange(nullptr, std::memory_order_seq_cst));
    hazard::retire(entry);
    entry = next;
  }
  retire_table(table);
}

char** quarn_varmap_keys(CoreHandle map, int32_t* count) {
  if (count == nullptr) {
    set_error(__func__, {"null count pointer"});
    return nullptr;
  }
  *count = 0;
  const VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr) return nullptr;
  retire_blocks_let_go();
  KeyCopies keys;
  // (V2) pairs with (V1) in OrderChange; also (B2)'s version, which keep_key_block() checks
  // again after its block is in the map
  const std::uint64_t version = varmap->order_version.load(std::memory_order_seq_cst);
  Collected result = copy_key_block(*varmap, version, keys);
  if (result == Collected::Raced) {
    result = read_in_order(
        *varmap,
        [&] {
          keys.clear();
          return collect_keys(*varmap, hazard::Reader(), keys);
        },
        [&](const VarMap& snapshot) {
          keys.clear();
          // Relaxed: a snapshot is never written once (M4) has published it.
          for (const MapEntry* entry = snapshot.first.load(std::memory_order_relaxed);
               entry != nullptr; entry = entry->next.load(std::memory_order_relaxed)) {
            if (!keys.add(entry->key())) return Collected::OutOfMemory;
          }
          return Collected::Done;
        });
    if (result == Collected::Done) keep_key_block(*varmap, version, keys);
  }
  if (result == Collected::OutOfMemory) {
    set_alloc_error(__func__);
    return nullptr;
  }
  if (keys.count() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    set_error(__func__, {"too many keys for a 32-bit count"});
    return nullptr;
  }
  *count = static_cast<int32_t>(keys.count());
  return keys.release();
}

void quarn_varmap_free_keys(char** keys, int32_t /*count*/) {
  std::free(keys);  // one block with its texts
}

void quarn_varmap_invoke_callback(CoreHandle map, const char* name) {
  invoke(__func__, map, name, 0, nullptr, nullptr, nullptr);
}

void quarn_varmap_invoke_callback_1arg(CoreHandle map, const char* name, CoreHandle arg1) {
  invoke(__func__, map, name, 1, arg1, nullptr, nullptr);
}

void quarn_varmap_invoke_callback_2arg(CoreHandle map, const char* name, CoreHandle arg1,
                                       CoreHandle arg2) {
  invoke(__func__, map, name, 2, arg1, arg2, nullptr);
}

void quarn_varmap_invoke_callback_3arg(CoreHandle map, const char* name, CoreHandle arg1,
                                       CoreHandle arg2, CoreHandle arg3) {
  invoke(__func__, map, name, 3, arg1, arg2, arg3);
}

quarn_status quarn_varmap_try_get_int(CoreHandle map, const char* key, size_t key_length,
                                      int32_t* out) {
  return read_in_place<IntValue>(__func__, map, key, key_length, out);
}

quarn_status quarn_varmap_try_get_float(CoreHandle map, const char* key, size_t key_length,
                                        float* out) {
  return read_in_place<FloatValue>(__func__, map, key, key_length, out);
}

quarn_status quarn_varmap_try_get_double(CoreHandle map, const char* key, size_t key_length,
                                         double* out) {
  return read_in_place<DoubleValue>(__func__, map, key, key_length, out);
}

quarn_status quarn_varmap_set_taking(CoreHandle map, const char* key, size_t key_length,
                                     CoreHandle value) {
  VarMap* varmap = as<VarMap>(map, __func__);
  if (varmap == nullptr || !check_key(__func__, key)) return QUARN_STATUS_BAD_ARGUMENTS;
  const std::string_view name(key, key_length);
  if (value == nullptr) {
    set_error(__func__, {"null value for key '", name, "'"});
    return QUARN_STATUS_BAD_ARGUMENTS;
  }
  if (!store_taking(*varmap, name, value)) {
    set_alloc_error(__func__);
    return QUARN_STATUS_OUT_OF_MEMORY;
  }
  return QUARN_STATUS_OK;
}

}  // extern "C"
