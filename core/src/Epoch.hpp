// SPDX-License-Identifier: MIT
// Epoch-based reclamation for the maps' read paths, which take no lock and write nothing
// shared. A reader announces, in a slot of its own thread (a cache line of its own), the
// epoch in which it started reading; a writer that unlinks memory a reader may still be
// looking at retires it instead of freeing it, and retired memory is freed once the global
// epoch has moved on twice, when no reader of its time can be left.
//
// - Retired: map entries and tables, and objects that were ever stored in a map and whose
//   count reached zero (a reader may have read the pointer just before). Counts and the
//   live-object count are settled when the writer's call returns; only the memory waits.
// - A thread's slot is registered on its first read and handed to a later thread when the
//   thread exits (ThreadExit.hpp); a thread past its exit cannot announce anything, so it
//   reads under the map's writer mutex instead (ReadSection::protects() is false).
// - Everything here is constant-initialised and trivially destructible, so usable at every
//   point of a thread's and the process's teardown.
#pragma once

#include "ThreadExit.hpp"

#include <atomic>
#include <cstdint>

struct quarn_core_object;

namespace quarn::core {

struct MapEntry;
struct MapTable;

namespace epoch {

struct alignas(64) ReaderSlot {
  std::atomic<std::uint64_t> epoch{0};  // 0 while the owner is not reading
  ReaderSlot* next = nullptr;           // every slot ever made; guarded by the registry's lock
  bool in_use = false;                  // guarded by the registry's lock
};

struct ThreadReader {
  ReaderSlot* slot = nullptr;
  std::uint32_t depth = 0;
  thread_exit::State state = thread_exit::State::Unused;
};

[[gnu::tls_model("initial-exec")]] inline thread_local constinit ThreadReader reader;
inline constinit std::atomic<std::uint64_t> global_epoch{1};

// Registers the calling thread; false once it has exited or when out of memory.
bool register_reader() noexcept;

// The calling thread reads shared map memory for the scope of this object.
class ReadSection {
public:
  ReadSection() noexcept : protects_(enter()) {}
  ~ReadSection() {
    if (protects_ && --reader.depth == 0) reader.slot->epoch.store(0, std::memory_order_release);
  }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

  // False: this thread cannot take part; the caller must exclude writers some other way.
  bool protects() const noexcept { return protects_; }

private:
  static bool enter() noexcept {
    ThreadReader& me = reader;
    if (me.state != thread_exit::State::Active) [[unlikely]] {
      if (!register_reader()) return false;
    }
    if (me.depth++ == 0) {
      // The announcement must be visible before any map memory is read (a store-load order):
      // a seq_cst exchange is a full barrier on x86; elsewhere a fence makes it one.
      me.slot->epoch.exchange(global_epoch.load(std::memory_order_relaxed),
                              std::memory_order_seq_cst);
#if !defined(__x86_64__) && !defined(__i386__)
      std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    }
    return true;
  }

  const bool protects_;
};

// Frees the memory once no reader can hold it. Call after it is unreachable from every map.
void retire(quarn_core_object* object) noexcept;
void retire(MapEntry* entry) noexcept;
void retire(MapTable* table) noexcept;

}  // namespace epoch
}  // namespace quarn::core
