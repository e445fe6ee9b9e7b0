// SPDX-License-Identifier: MIT
#include "Hazard.hpp"

#include "Fork.hpp"
#include "Types.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace quarn::core::hazard {
namespace {

constexpr std::size_t kRecords = kChunks * kRecordsPerChunk;

constinit Record records[kRecords];

// Serialises the readers that borrow the reserve record; held across a fork.
constinit quarn::internal::Mutex reserve_mutex;

// The records taken in each chunk, a bit each: a scan reads only the slots of taken records.
static_assert(kRecordsPerChunk == 64);
constinit std::atomic<std::uint64_t> holders[kChunks] = {};

std::uint64_t bit_of(const Record& record) noexcept {
  return std::uint64_t{1} << (static_cast<std::size_t>(&record - records) % kRecordsPerChunk);
}
std::atomic<std::uint64_t>& holders_of(const Record& record) noexcept {
  return holders[static_cast<std::size_t>(&record - records) / kRecordsPerChunk];
}
constinit std::atomic<std::uint32_t> taken_records{0};

}  // namespace

// A retired item with its kind added to its address: every item comes from an allocator
// that aligns it to at least 16 bytes (malloc's for key blocks), so the low bits are free.
class Retired {
public:
  explicit Retired(quarn_core_object* object) noexcept : tagged_(tag(object, kObject)) {}
  explicit Retired(MapEntry* entry) noexcept : tagged_(tag(entry, kEntry)) {}
  explicit Retired(MapTable* table) noexcept : tagged_(tag(table, kTable)) {}
  explicit Retired(KeyBlock* block) noexcept : tagged_(tag(block, kBlock)) {}

  const void* address() const noexcept { return tagged_ - kind(); }
  template <class Visit>
  void visit(Visit visit) const noexcept {
    void* item = tagged_ - kind();
    switch (kind()) {
      case kObject: visit(static_cast<quarn_core_object*>(item)); return;
      case kEntry: visit(static_cast<MapEntry*>(item)); return;
      case kTable: visit(static_cast<MapTable*>(item)); return;
      default: visit(static_cast<KeyBlock*>(item)); return;
    }
  }

private:
  static constexpr std::uintptr_t kObject = 0;
  static constexpr std::uintptr_t kEntry = 1;
  static constexpr std::uintptr_t kTable = 2;
  static constexpr std::uintptr_t kBlock = 3;
  static constexpr std::uintptr_t kKinds = 3;
  static char* tag(void* item, std::uintptr_t kind) noexcept {
    return static_cast<char*>(item) + kind;
  }
  std::uintptr_t kind() const noexcept {
    return reinterpret_cast<std::uintptr_t>(tagged_) & kKinds;
  }
  char* tagged_;
};

namespace {

static_assert(std::is_trivially_destructible_v<RetireList>);

// Relaxed, as every access to a list's size: only the holder writes its list; other threads
// read the size for a count alone.
std::uint32_t size_of(const RetireList& mine) noexcept {
  return mine.size.load(std::memory_order_relaxed);
}
void push(RetireList& mine, Retired item) noexcept {
  const std::uint32_t size = size_of(mine);
  mine.items[size] = item;
  mine.size.store(size + 1, std::memory_order_relaxed);
}

// Items of threads that exited while a record still named them; the next scan takes them.
struct Orphans {
  std::atomic<quarn_core_object*> objects{nullptr};
  std::atomic<MapEntry*> entries{nullptr};
  std::atomic<MapTable*> tables{nullptr};
  std::atomic<KeyBlock*> blocks{nullptr};
  std::atomic<std::int64_t> count{0};  // relaxed throughout: for retired_count() alone
};

static_assert(std::is_trivially_destructible_v<Orphans>);
constinit Orphans orphans;

// The addresses every taken record names, in an open-addressing set at most half full: a
// scan asks it once for each of its items, and a sorted array's binary search would
// mispredict a branch at every step.
class Named {
public:
  Named() noexcept : set_(inline_), mask_(kInline - 1) {}
  Named(const Named&) = delete;
  Named& operator=(const Named&) = delete;
  ~Named() {
    if (set_ != inline_) std::free(set_);
  }

  // False when out of memory: then nothing may be freed.
  bool collect() noexcept {
    if (!add_slots(reserve)) return false;
    for (std::size_t c = 0; c < kChunks; ++c) {
      // (H2) pairs with a take's (H1) and a release's (H3)
      for (std::uint64_t taken = holders[c].load(std::memory_order_seq_cst); taken != 0;
           taken &= taken - 1) {
        if (!add_slots(records[c * kRecordsPerChunk +
                               static_cast<std::size_t>(std::countr_zero(taken))])) {
          return false;
        }
      }
    }
    return true;
  }

  bool contains(const void* p) const noexcept {
    for (std::size_t i = home(p);; i = (i + 1) & mask_) {
      if (set_[i] == p) return true;
      if (set_[i] == nullptr) return false;
    }
  }

private:
  bool add_slots(const Record& record) noexcept {
    return std::ranges::all_of(record.slots, [this](const std::atomic<const void*>& slot) {
      const void* p = slot.load(std::memory_order_seq_cst);  // (S) pairs with (P) (model: scan)
      return p == nullptr || add(p);
    });
  }

  std::size_t home(const void* p) const noexcept {
    // The address's bits above the alignment, mixed so that neighbours spread.
    const std::uint64_t bits = reinterpret_cast<std::uintptr_t>(p) >> 4;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }

  void insert(const void* p) noexcept {
    std::size_t i = home(p);
    while (set_[i] != nullptr && set_[i] != p) i = (i + 1) & mask_;
    if (set_[i] == nullptr) ++size_;
    set_[i] = p;
  }

  bool add(const void* p) noexcept {
    if ((size_ + 1) * 2 > mask_ + 1) {
      const std::size_t capacity = 2 * (mask_ + 1);
      auto* grown = static_cast<const void**>(std::calloc(capacity, sizeof(void*)));
      if (grown == nullptr) return false;
      const void** old = std::exchange(set_, grown);
      const std::size_t old_capacity = std::exchange(mask_, capacity - 1) + 1;
      size_ = 0;
      for (std::size_t i = 0; i < old_capacity; ++i) {
        if (old[i] != nullptr) insert(old[i]);
      }
      if (old != inline_) std::free(old);
    }
    insert(p);
    return true;
  }

  // Room for the slots of 42 records before the set moves to the heap.
  static constexpr std::size_t kInline = 256;
  const void* inline_[kInline] = {};
  const void** set_;
  std::size_t mask_;
  std::size_t size_ = 0;
};

void free_item(quarn_core_object* object) noexcept { free_object(object); }
void free_item(MapEntry* entry) noexcept { MapEntry::free(entry); }
void free_item(MapTable* table) noexcept { MapTable::free(table); }
void free_item(KeyBlock* block) noexcept { KeyBlock::free(block); }

quarn_core_object*& link(quarn_core_object* object) noexcept { return object->next; }
MapEntry*& link(MapEntry* entry) noexcept { return entry->next_retired(); }
MapTable*& link(MapTable* table) noexcept { return table->next_retired; }
KeyBlock*& link(KeyBlock* block) noexcept { return block->next_retired; }

std::atomic<quarn_core_object*>& orphans_of(quarn_core_object* /*kind*/) noexcept {
  return orphans.objects;
}
std::atomic<MapEntry*>& orphans_of(MapEntry* /*kind*/) noexcept { return orphans.entries; }
std::atomic<MapTable*>& orphans_of(MapTable* /*kind*/) noexcept { return orphans.tables; }
std::atomic<KeyBlock*>& orphans_of(KeyBlock* /*kind*/) noexcept { return orphans.blocks; }

// Moves a chain (linked through link()) onto the orphans' stack of its kind; returns how
// many moved.
template <class T>
std::int64_t orphan(T* chain) noexcept {
  if (chain == nullptr) return 0;
  std::int64_t count = 1;
  T* tail = chain;
  for (; link(tail) != nullptr; tail = link(tail)) ++count;
  std::atomic<T*>& stack = orphans_of(chain);
  // Relaxed: a first guess, which the exchange checks.
  T* head = stack.load(std::memory_order_relaxed);
  do {
    link(tail) = head;
    // (Q1) pairs with adopt()'s (Q2): the chain's links are written before it is taken
  } while (!stack.compare_exchange_weak(head, chain, std::memory_order_release,
                                        std::memory_order_relaxed));
  return count;
}

// Room for one more item; false when out of memory.
bool make_room(RetireList& mine) noexcept {
  const std::uint32_t size = size_of(mine);
  if (size < mine.capacity) return true;
  const std::size_t capacity =
      mine.capacity == 0 ? 2 * kRetireBase : std::size_t{2} * mine.capacity;
  // Whole cache lines: the owner writes it on every retire, and a neighbour in the heap may
  // be another thread's.
  auto* grown = static_cast<Retired*>(std::aligned_alloc(64, capacity * sizeof(Retired)));
  if (grown == nullptr) return false;
  if (size != 0) {
    std::memcpy(static_cast<void*>(grown), mine.items, size * sizeof(Retired));
  }
  std::free(mine.items);
  mine.items = grown;
  mine.capacity = static_cast<std::uint32_t>(capacity);
  return true;
}

// Takes the orphans of one kind into the list, as many as it has room for; the rest go back.
template <class T>
std::int64_t adopt(RetireList& mine) noexcept {
  std::atomic<T*>& stack = orphans_of(static_cast<T*>(nullptr));
  // Relaxed: a quick test; (Q2) takes the chain.
  if (stack.load(std::memory_order_relaxed) == nullptr) return 0;
  T* taken = stack.exchange(nullptr, std::memory_order_acquire);  // (Q2) pairs with (Q1)
  std::int64_t count = 0;
  for (; taken != nullptr && make_room(mine); ++count) {
    T* item = std::exchange(taken, link(taken));
    push(mine, Retired(item));
  }
  orphan(taken);
  return count;
}

void adopt_orphans(RetireList& mine) noexcept {
  const std::int64_t came = adopt<quarn_core_object>(mine) + adopt<MapEntry>(mine) +
                            adopt<MapTable>(mine) + adopt<KeyBlock>(mine);
  if (came != 0) orphans.count.fetch_sub(came, std::memory_order_relaxed);
}

// Frees what no record names; what stays moves to the front.
void scan(RetireList& mine) noexcept {
  adopt_orphans(mine);
  Named named;
  if (!named.collect()) return;  // out of memory: try again at the next scan
  std::uint32_t kept = 0;
  const std::uint32_t size = size_of(mine);
  for (std::uint32_t i = 0; i < size; ++i) {
    const Retired item = mine.items[i];
    if (named.contains(item.address())) {
      mine.items[kept++] = item;
    } else {
      item.visit([](auto* p) noexcept { free_item(p); });  // model: free
    }
  }
  mine.size.store(kept, std::memory_order_relaxed);
}

// Hands every item of the list to the next scan of any thread, and frees the array.
void orphan_all(RetireList& mine) noexcept {
  quarn_core_object* objects = nullptr;
  MapEntry* entries = nullptr;
  MapTable* tables = nullptr;
  KeyBlock* blocks = nullptr;
  const auto chain = [](auto*& head, auto* item) noexcept {
    link(item) = head;
    head = item;
  };
  const std::uint32_t size = size_of(mine);
  for (std::uint32_t i = 0; i < size; ++i) {
    mine.items[i].visit([&](auto* p) noexcept {
      using T = std::remove_pointer_t<decltype(p)>;
      if constexpr (std::is_same_v<T, quarn_core_object>) chain(objects, p);
      if constexpr (std::is_same_v<T, MapEntry>) chain(entries, p);
      if constexpr (std::is_same_v<T, MapTable>) chain(tables, p);
      if constexpr (std::is_same_v<T, KeyBlock>) chain(blocks, p);
    });
  }
  orphans.count.fetch_add(orphan(objects) + orphan(entries) + orphan(tables) + orphan(blocks),
                          std::memory_order_relaxed);
  std::free(std::exchange(mine.items, nullptr));
  mine.size.store(0, std::memory_order_relaxed);
  mine.capacity = 0;
}

void clear_slots(Record& record) noexcept {
  for (std::atomic<const void*>& slot : record.slots) {
    // (S): the reads through it are done before a scan that sees it empty frees the item
    slot.store(nullptr, std::memory_order_release);
  }
}

// Counts a record its thread has just taken.
void hold(Record& record) noexcept {
  // Before any slot is published: a scan that skips this record then precedes every
  // publication in the seq_cst order, so the reader's check sees the writer's unlink.
  // (H1) pairs with the scan's (H2) (model: take)
  holders_of(record).fetch_or(bit_of(record), std::memory_order_seq_cst);
  taken_records.fetch_add(1, std::memory_order_relaxed);  // relaxed: it sizes the bound only
}

// Gives a held record back: at its thread's exit, and in a fork's child for the threads it
// does not have.
void release(Record& record) noexcept {
  clear_slots(record);
  // (H3) pairs with the scan's (H2): a scan that skips the record frees only after its reads
  holders_of(record).fetch_and(~bit_of(record), std::memory_order_release);
  taken_records.fetch_sub(1, std::memory_order_relaxed);  // relaxed: it sizes the bound only
  record.taken.store(false, std::memory_order_release);   // (R2) pairs with a take's (R1)
}

// A thread without a record, or without memory for its list, retires one item at a time.
template <class T>
void retire_alone(T* item) noexcept {
  Named named;
  if (named.collect() && !named.contains(item)) {
    free_item(item);
    return;
  }
  link(item) = nullptr;
  orphans.count.fetch_add(orphan(item), std::memory_order_relaxed);
}

// `scan_now`: scan whatever the list's length, for an item too large to wait for the bound.
template <class T>
void retire_into(T* item, bool scan_now = false) noexcept {
  Record* own = own_record();
  if (own == nullptr || !make_room(own->retired)) [[unlikely]] {
    retire_alone(item);
    return;
  }
  RetireList& mine = own->retired;
  push(mine, Retired(item));  // model: retire
  // model: bound (a scan keeps only what a slot names); relaxed: a count for the bound
  const auto limit = static_cast<std::uint32_t>(
      kRetireBase + kRetirePerRecord * taken_records.load(std::memory_order_relaxed));
  if (scan_now || size_of(mine) >= limit) scan(mine);
}

// In a child of fork(): gives back the records of the threads it does not have, as their
// exit would, so that what they named can go. What they had retired stays unfreed. A thread
// the fork did not copy may have stopped between the steps of a take or a release: first
// every taken record counts as held, so that each release finds what it undoes.
// Relaxed throughout: the child's one thread.
void reset_in_child() noexcept {  // model: fork (the child)
  for (std::atomic<std::uint64_t>& taken_bits : holders) {
    taken_bits.store(0, std::memory_order_relaxed);
  }
  taken_records.store(0, std::memory_order_relaxed);
  for (Record& record : records) {
    if (record.taken.load(std::memory_order_relaxed)) hold(record);
  }
  for (Record& record : records) {
    if (&record != thread_record.record && record.taken.load(std::memory_order_relaxed)) {
      // Its items stay unfreed, and its array with them: the thread that held it is not here.
      record.retired.items = nullptr;
      record.retired.size.store(0, std::memory_order_relaxed);
      record.retired.capacity = 0;
      release(record);
    }
  }
}

}  // namespace

constinit Record reserve;

Record* take_record() noexcept {
  ThreadRecord& me = thread_record;
  const bool taken =
      thread_exit::Service::first_use(thread_exit::Record::Reader, me.state, [&me]() noexcept {
        for (Record& record : records) {
          // Relaxed: a quick test; the exchange decides
          if (record.taken.load(std::memory_order_relaxed) ||
              // (R1) pairs with the last owner's (R2): its slots are clear before they are ours
              record.taken.exchange(true, std::memory_order_acquire)) {
            continue;
          }
          hold(record);
          me.record = &record;
          return true;
        }
        return false;  // none free: a later call retries
      });
  return taken ? me.record : nullptr;
}

Record& borrow_reserve() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
  reserve_mutex.lock();
  return reserve;
}

Record* try_borrow_reserve() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
  return reserve_mutex.try_lock() ? &reserve : nullptr;
}

void give_back_reserve() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS {
  clear_slots(reserve);  // model: reserve (cleared by release stores, then unlocked)
  reserve_mutex.unlock();
}

void retire(quarn_core_object* object) noexcept { retire_into(object); }

void retire(MapEntry* entry) noexcept { retire_into(entry); }

constexpr std::size_t kTableScannedAtOnce = 1024;  // slots: 10 KiB

// A large table is most of its map's memory, and a map retires one only when it moves to
// another: scanned for at once (a small one, as a map that is cleared again and again
// retires, waits for the bound). The caller's own reads are over, so its own record lets it
// go first.
void retire(MapTable* table) noexcept {
  if (table->mask + 1 < kTableScannedAtOnce) {
    retire_into(table);
    return;
  }
  if (Record* own = own_record()) {
    for (std::atomic<const void*>& slot : own->slots) {
      // Relaxed: only this thread writes its record's slots.
      if (slot.load(std::memory_order_relaxed) == table) {
        // (S): the scan that reads it empty may free the table
        slot.store(nullptr, std::memory_order_release);
      }
    }
  }
  retire_into(table, true);
}

void retire(KeyBlock* block) noexcept { retire_into(block, true); }  // model: block scan

std::int64_t retired_count() noexcept {
  std::int64_t total = orphans.count.load(std::memory_order_relaxed);
  for (const Record& record : records) total += size_of(record.retired);
  return total;
}

}  // namespace quarn::core::hazard

extern "C" int64_t quarn_debug_retired_count(void) { return quarn::core::hazard::retired_count(); }

// Relaxed: a count that may be stale as soon as it is read.
extern "C" int64_t quarn_debug_hazard_record_count(void) {
  return quarn::core::hazard::taken_records.load(std::memory_order_relaxed);
}

namespace quarn::core {

// Records are taken with atomics and retire lists are per thread; only the reserve's lock is
// held across the fork, so that no thread holds the reserve then.
namespace {

// model: fork (the handler holds the reserve)
void lock_reserve() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { hazard::reserve_mutex.lock(); }
void unlock_reserve() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { hazard::reserve_mutex.unlock(); }

}  // namespace

const fork::Step fork::kReclamationStep = fork::step(lock_reserve, unlock_reserve, []() noexcept {
  hazard::reset_in_child();
  unlock_reserve();
});

// Frees what the thread retired and no record names any more, hands the rest on to the next
// scan of any thread, and gives the record back.
void thread_exit::exit_reader() noexcept {
  using namespace hazard;
  ThreadRecord& me = thread_record;
  clear_slots(*me.record);
  scan(me.record->retired);
  orphan_all(me.record->retired);
  release(*std::exchange(me.record, nullptr));
}

}  // namespace quarn::core
