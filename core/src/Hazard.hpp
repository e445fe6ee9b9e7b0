// SPDX-License-Identifier: MIT
// Hazard pointers for the maps' read paths, which take no lock. A reader publishes, in a
// record of its own thread (one cache line), the address of each table, entry, value and key
// block it is about to read, then checks that it is still reachable; a writer that unlinks memory a
// reader may still be reading retires it into a list of its own thread, and frees what no
// record names once that list is long enough. No writer ever waits for a reader, and what a
// reader holds back is bounded whatever its scheduling, even stopped for good mid-read:
//
// - each reading thread holds at most kSlots items (its last table or key block, entry and
//   value: a slot keeps its address after the read, so that reading the same map or key again
//   needs no barrier); a key block is the size of one map's key list;
// - each writing thread keeps at most kRetireBase + kRetirePerRecord * (threads holding a
//   record) retired items before it scans the records and frees the rest (sixteen items
//   per slot: a scan reads every other thread's record and so takes its line from its
//   owner, which writes it on every replacement; scans that rare keep writers on maps of
//   their own scaling).
//
// Barriers: every publication is a seq_cst exchange on the slot (P), every check a seq_cst
// load of the place the pointer came from (C); every writer's unlink is a seq_cst store or
// read-modify-write (U), and its scan reads the slots with seq_cst loads (S). U happens before
// S, P is sequenced before C, and all four are in the one total order of seq_cst operations:
// either C sees U (the reader retries without touching the item) or P precedes S (the scan
// sees the slot and keeps the item). No standalone fence: ThreadSanitizer does not model them.
// A get publishes twice, its entry and then the value read from that checked entry; what
// a single publication would cost the bound or the writers is in docs/design.md.
//
// Records live in a fixed static array, taken on a thread's first read or retire and given
// back when it exits (ThreadExit.hpp); a scan reads only the chunks of records some thread holds
// now, so its cost does not depend on how many threads came and went. A thread that cannot hold a
// record of its own (past its exit, or more threads than records) reads through the one reserve
// record, which such readers take in turn under a lock for the length of one read call: a value
// replaced without the map's lock (VarMap.cpp) would otherwise be freed under their feet.
//
// Everything here is constant-initialised and trivially destructible, so usable at every
// point of a thread's and the process's teardown.
//
// core/model/Hazard.pml checks this protocol with Spin; the comments "model: <step>" name
// its steps.
#pragma once

#include "ThreadExit.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct quarn_core_object;

namespace quarn::core {

struct KeyBlock;
struct MapEntry;
struct MapTable;

namespace hazard {

inline constexpr int kSlots = 3;
inline constexpr std::size_t kRecordsPerChunk = 64;
inline constexpr std::size_t kChunks = 64;
inline constexpr std::size_t kRetireBase = 128;
inline constexpr std::size_t kRetirePerRecord = std::size_t{16} * kSlots;

class Retired;  // Hazard.cpp

// What a record's holder has retired and not yet freed: an array, so that a scan's frees do
// not wait on one another as a walk of a linked list would. Grown on the heap as the bound
// grows with the threads holding records; handed on and freed when the record is given back.
// Only the holder writes it; the size is atomic for retired_count(), which reads it from
// any thread.
struct RetireList {
  Retired* items = nullptr;
  std::atomic<std::uint32_t> size{0};
  std::uint32_t capacity = 0;
};

// The holder's slots, and its list in the same line: it writes both, and a scan reads only
// the slots.
struct alignas(64) Record {
  std::atomic<const void*> slots[kSlots] = {};
  std::atomic<bool> taken{false};
  RetireList retired;
};

struct ThreadRecord {
  Record* record = nullptr;
  thread_exit::State state;
};

[[gnu::tls_model("initial-exec")]] inline thread_local constinit ThreadRecord thread_record;

// Takes a record for the calling thread; null once it has exited or when none is free.
Record* take_record() noexcept;

// The calling thread's own record, taken on its first use; null when it cannot have one.
inline Record* own_record() noexcept {
  const ThreadRecord& me = thread_record;
  return me.state.active() ? me.record : take_record();
}

// The record of the threads without one of their own: locked for the caller by
// borrow_reserve(), given back with its slots cleared by give_back_reserve().
extern Record reserve;
Record& borrow_reserve() noexcept;
void give_back_reserve() noexcept;
// The reserve if no other thread holds it, else null: for a writer under a map's lock, which
// must not wait for a reader. Given back by the Reader made with it.
Record* try_borrow_reserve() noexcept;

// A record for the length of one read call: the thread's own, else the reserve.
class Reader {
public:
  Reader() noexcept : Reader(own_record()) {}
  // `own` is the thread's own record, or null to borrow the reserve.
  explicit Reader(Record* own) noexcept  // model: reserve
      : record_(own != nullptr ? *own : borrow_reserve()) {}
  ~Reader() {
    if (&record_ == &reserve) [[unlikely]] {
      give_back_reserve();
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The pointer in `source`, published in slot `slot` and read again until the two agree;
  // from then on it is not freed until the slot names something else. The caller checks
  // whatever else says that the item was still reachable (its own checks: (C) above).
  template <class T>
  T* protect(int slot, const std::atomic<T*>& source) const noexcept {
    std::atomic<const void*>& mine = record_.slots[slot];
    T* p = source.load(std::memory_order_seq_cst);  // (C) for the pointer published next
    for (;;) {
      // Already published (by this read or an earlier one): the check below is all it needs.
      // Relaxed: only the record's holder, this thread, writes its slots.
      if (mine.load(std::memory_order_relaxed) != p) {
        mine.exchange(p, std::memory_order_seq_cst);  // (P) pairs with (S) (model: publish)
      }
      T* again = source.load(std::memory_order_seq_cst);  // (C) pairs with (U) (model: check)
      if (again == p) return p;
      p = again;
    }
  }

private:
  Record& record_;
};

// Frees the memory once no record names it. Call after it is unreachable from every map.
void retire(quarn_core_object* object) noexcept;
void retire(MapEntry* entry) noexcept;
// A large one is scanned for at once, once the caller's own slots that name it have let it
// go: call outside any read.
void retire(MapTable* table) noexcept;
// A key block is the size of its map's key list, not of one entry: its retirement scans at
// once, so that a list never keeps more than the blocks some slot names.
void retire(KeyBlock* block) noexcept;

// Items retired and not yet freed, every thread's together, summed from the records' lists
// when called; exact when no thread is retiring, for tests of the bound.
std::int64_t retired_count() noexcept;

}  // namespace hazard
}  // namespace quarn::core
