// SPDX-License-Identifier: MIT
#include "Epoch.hpp"

#include "Fork.hpp"
#include "Types.hpp"

#include <mutex>
#include <new>
#include <type_traits>

namespace quarn::core::epoch {
namespace {

struct ReaderRegistry {
  std::mutex mutex;
  ReaderSlot* slots = nullptr;  // guarded by mutex
};

static_assert(std::is_trivially_destructible_v<ReaderRegistry>);
constinit ReaderRegistry registry;

// What was retired in one epoch.
struct Generation {
  std::uint64_t epoch = 0;
  quarn_core_object* objects = nullptr;
  MapEntry* entries = nullptr;
  MapTable* tables = nullptr;
};

// Epochs in flight: the current one and the two before it.
struct Limbo {
  std::mutex mutex;
  Generation generations[3];  // guarded by mutex
  std::uint32_t retired = 0;  // since the last attempt to advance; guarded by mutex
};

static_assert(std::is_trivially_destructible_v<Limbo>);
constinit Limbo limbo;

constexpr std::uint32_t kRetiredPerAdvance = 64;

void free_generation(Generation& g) noexcept {
  while (quarn_core_object* object = g.objects) {
    g.objects = object->next;
    free_object(object);
  }
  while (MapEntry* entry = g.entries) {
    g.entries = entry->next_retired;
    MapEntry::free(entry);
  }
  while (MapTable* table = g.tables) {
    g.tables = table->next_retired;
    MapTable::free(table);
  }
}

// Under limbo.mutex: moves the global epoch on if every reader has seen the current one,
// then frees what no reader can hold any more (retired two epochs or more before).
void try_advance() noexcept {
  std::uint64_t current = global_epoch.load(std::memory_order_seq_cst);
  {
    std::lock_guard lock(registry.mutex);
    for (const ReaderSlot* slot = registry.slots; slot != nullptr; slot = slot->next) {
      const std::uint64_t seen = slot->epoch.load(std::memory_order_seq_cst);
      if (seen != 0 && seen != current) return;
    }
  }
  if (global_epoch.compare_exchange_strong(current, current + 1, std::memory_order_seq_cst)) {
    ++current;
  }
  for (Generation& g : limbo.generations) {
    if (g.epoch != 0 && g.epoch + 2 <= current) {
      free_generation(g);
      g.epoch = 0;
    }
  }
}

// Under limbo.mutex: the generation collecting what is retired now.
Generation& collecting() noexcept {
  const std::uint64_t now = global_epoch.load(std::memory_order_seq_cst);
  Generation& g = limbo.generations[now % 3];
  if (g.epoch != now) {
    free_generation(g);  // from three epochs ago or more
    g.epoch = now;
  }
  return g;
}

template <class T>
void retire_into(T* item, T* Generation::*list, T* T::*link) noexcept {
  std::lock_guard lock(limbo.mutex);
  Generation& g = collecting();
  item->*link = g.*list;
  g.*list = item;
  if (++limbo.retired >= kRetiredPerAdvance) {
    limbo.retired = 0;
    try_advance();
  }
}

}  // namespace

bool register_reader() noexcept {
  ThreadReader& me = reader;
  if (me.state == thread_exit::State::Exited) return false;
  if (!thread_exit::enroll(thread_exit::Record::Reader)) {
    me.state = thread_exit::State::Exited;
    return false;
  }
  {
    std::lock_guard lock(registry.mutex);
    ReaderSlot* slot = registry.slots;
    while (slot != nullptr && slot->in_use) slot = slot->next;
    if (slot == nullptr) {
      slot = new (std::nothrow) ReaderSlot();
      if (slot == nullptr) return false;  // enrolled all the same: the exit step finds no slot
      slot->next = registry.slots;
      registry.slots = slot;
    }
    slot->in_use = true;
    me.slot = slot;
    me.state = thread_exit::State::Active;
  }
  return true;
}

void retire(quarn_core_object* object) noexcept {
  retire_into(object, &Generation::objects, &quarn_core_object::next);
}

void retire(MapEntry* entry) noexcept {
  retire_into(entry, &Generation::entries, &MapEntry::next_retired);
}

void retire(MapTable* table) noexcept {
  retire_into(table, &Generation::tables, &MapTable::next_retired);
}

}  // namespace quarn::core::epoch

namespace quarn::core {

// In the child, the slots of the threads it does not have are given back, so that a read
// they were in the middle of cannot hold the epoch back for ever.
const fork::Step fork::reclamation_step = fork::step(
    []() noexcept { epoch::limbo.mutex.lock(); }, []() noexcept { epoch::limbo.mutex.unlock(); },
    []() noexcept { epoch::limbo.mutex.unlock(); });

const fork::Step fork::reader_step = fork::step(
    []() noexcept { epoch::registry.mutex.lock(); },
    []() noexcept { epoch::registry.mutex.unlock(); },
    []() noexcept {
      for (epoch::ReaderSlot* slot = epoch::registry.slots; slot != nullptr; slot = slot->next) {
        if (slot == epoch::reader.slot) continue;
        slot->epoch.store(0, std::memory_order_relaxed);
        slot->in_use = false;
      }
      epoch::registry.mutex.unlock();
    });

}  // namespace quarn::core

namespace quarn::core::thread_exit {

// Gives the thread's slot to a later thread.
void exit_reader() noexcept {
  epoch::ThreadReader& me = epoch::reader;
  me.state = State::Exited;
  if (me.slot == nullptr) return;
  std::lock_guard lock(epoch::registry.mutex);
  me.slot->epoch.store(0, std::memory_order_release);
  me.slot->in_use = false;
  me.slot = nullptr;
}

}  // namespace quarn::core::thread_exit
