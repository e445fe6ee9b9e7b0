// SPDX-License-Identifier: MIT
#include "CallbackManager.hpp"

#include "Diagnostics.hpp"
#include "Fork.hpp"
#include "InvocationException.hpp"
#include "OneTime.hpp"
#include "ThreadExit.hpp"

#include <quarn_core.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn::detail {

namespace {

// An exception must never unwind into the core. Thrown while an invokeNamedCallback on this
// thread waits for the core, it travels back to that call; otherwise nobody can receive it.
void deliverCallbackException(std::exception_ptr exception) noexcept {
  if (std::exception_ptr* slot = activeInvocationException) {
    if (!*slot) {
      *slot = std::move(exception);  // the first one wins
    }
    return;
  }
  std::string message = "Uncaught exception in a callback fired by the core: ";
  try {
    std::rethrow_exception(std::move(exception));
  } catch (const std::exception& e) {
    message += e.what();
  } catch (...) {
    message += "(not a std::exception)";
  }
  fatalError(message);
}

// The entry points the core fires callbacks through, on any thread [C4], with argument
// handles lent for the call [C11]. Not exported: the core learns their addresses only from
// the manager's constructor.
// The manager, set by its constructor before it hands the core the entry points below: the
// registration happens before every firing [C10], so the entry points read it with no
// one-time-initialisation check.
SwiftCallbackManager* instance = nullptr;

void quarn_swift_invoke_callback(std::uint64_t id, CoreHandle args) noexcept {
  try {
    instance->invoke(id, args);
  } catch (...) {
    deliverCallbackException(std::current_exception());
  }
}

void quarn_swift_invoke_callback_2arg(std::uint64_t id, CoreHandle arg1, CoreHandle arg2) noexcept {
  try {
    instance->invoke2arg(id, arg1, arg2);
  } catch (...) {
    deliverCallbackException(std::current_exception());
  }
}

void quarn_swift_invoke_callback_3arg(std::uint64_t id, CoreHandle arg1, CoreHandle arg2,
                                      CoreHandle arg3) noexcept {
  try {
    instance->invoke3arg(id, arg1, arg2, arg3);
  } catch (...) {
    deliverCallbackException(std::current_exception());
  }
}

constexpr unsigned kInitialBits = 6;  // 64 slots

// A removed entry: probing goes on past it. Only its address is used.
alignas(SwiftCallbackInvocable) char removedMarkStorage;
SwiftCallbackInvocable* removedMark() noexcept {
  return reinterpret_cast<SwiftCallbackInvocable*>(&removedMarkStorage);
}

// The calling thread's reader record. Trivially destructible, so readable at every point of
// the thread's teardown; once its exit step has run, lookups take the mutex instead.
struct ThreadReader {
  SwiftCallbackManager::Reader* record = nullptr;
  thread_exit::State state;
};
[[gnu::tls_model("initial-exec")]] thread_local constinit ThreadReader threadReader;

}  // namespace

// The slots follow the header in the same block.
struct SwiftCallbackManager::Table {
  using Slot = std::atomic<SwiftCallbackInvocable*>;

  std::uint64_t const generation;  // 1 for the first table, one more for each replacement
  unsigned const shift;
  std::size_t const mask;

  static Table* make(unsigned bits, std::uint64_t generation) {
    std::size_t const capacity = std::size_t{1} << bits;
    void* const block = ::operator new(sizeof(Table) + capacity * sizeof(Slot));
    auto* const table = ::new (block) Table{generation, 64 - bits, capacity - 1};
    std::uninitialized_value_construct_n(table->slots(), capacity);
    return table;
  }
  static void free(Table* table) noexcept {
    static_assert(std::is_trivially_destructible_v<Slot>);
    ::operator delete(table);
  }

  Slot* slots() noexcept { return reinterpret_cast<Slot*>(this + 1); }
  const Slot* slots() const noexcept { return reinterpret_cast<const Slot*>(this + 1); }
  std::size_t capacity() const noexcept { return mask + 1; }
  std::size_t index(std::uint64_t id) const noexcept {
    // Fibonacci hashing: ids from the core are often consecutive, the multiply spreads them.
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift);
  }

  // Under the manager's mutex, or in a table no reader sees yet (relaxed: only writers write
  // slots): the slot holding `id`, else the empty slot where it belongs.
  Slot& slotFor(std::uint64_t id) noexcept {
    for (std::size_t i = index(id);; i = (i + 1) & mask) {
      SwiftCallbackInvocable* entry = slots()[i].load(std::memory_order_relaxed);
      if (entry == nullptr || (entry != removedMark() && idOf(*entry) == id)) {
        return slots()[i];
      }
    }
  }
  static std::uint64_t idOf(const SwiftCallbackInvocable& entry) noexcept;
};

// One cache line each, so that no two readers write the same line.
struct alignas(64) SwiftCallbackManager::Reader {
  static constexpr std::uint64_t kFree = UINT64_MAX;
  // The generation of the table of the owner's latest lookup, 0 while it has made none, kFree
  // without an owner.
  std::atomic<std::uint64_t> seen{0};
  Reader* next = nullptr;  // set once, before the record is pushed
};

std::uint64_t SwiftCallbackManager::Table::idOf(const SwiftCallbackInvocable& entry) noexcept {
  return entry.callbackId_;
}

namespace {

// At its thread's exit, and in a fork's child for the threads it does not have.
void giveBack(SwiftCallbackManager::Reader& record) noexcept {
  // (T7) pairs with a claim (T6) and the scan (T5): the owner's lookups are done before
  // another thread claims the record or a writer frees what it named.
  record.seen.store(SwiftCallbackManager::Reader::kFree, std::memory_order_release);
}

}  // namespace

void thread_exit::exitCallbackReader() noexcept { giveBack(*threadReader.record); }

namespace {

// Never destroyed: the core may fire callbacks while the process exits. Built on first use,
// under a lock the fork handler takes (OneTime.hpp), so that a fork waits for a construction
// under way and none begins while it lasts.
constinit internal::OneTime<SwiftCallbackManager> manager;

}  // namespace

SwiftCallbackManager& SwiftCallbackManager::shared() {
  return manager.get([] { return new SwiftCallbackManager(); });
}

void SwiftCallbackManager::lockForFork() noexcept {
  manager.lock_for_fork();
  if (SwiftCallbackManager* made = manager.made()) made->mutex_.lock();
}

void SwiftCallbackManager::unlockInParent() noexcept {
  if (SwiftCallbackManager* made = manager.made()) made->mutex_.unlock();
  manager.unlock_after_fork();
}

void SwiftCallbackManager::unlockInChild() noexcept {
  if (SwiftCallbackManager* made = manager.made()) {
    // The other threads' records are free: they hold back no table in the child.
    const Reader* const own = threadReader.state.active() ? threadReader.record : nullptr;
    // Relaxed: the child's one thread.
    for (Reader* r = made->readers_.load(std::memory_order_relaxed); r != nullptr; r = r->next) {
      if (r != own) giveBack(*r);
    }
    made->mutex_.unlock();
  }
  manager.unlock_after_fork();
}

const fork::Step fork::kCallbackTableStep =
    fork::step(SwiftCallbackManager::lockForFork, SwiftCallbackManager::unlockInParent,
               SwiftCallbackManager::unlockInChild);

SwiftCallbackManager::SwiftCallbackManager() : current_(Table::make(kInitialBits, 1)) {
  table_.store(current_, std::memory_order_seq_cst);  // (T1) pairs with the lookups' (T2) (T3)
  instance = this;
  // Kept and used for every later firing [C9].
  quarn_register_swift_callback_invoker(&quarn_swift_invoke_callback);
  quarn_register_swift_callback_invoker_2arg(&quarn_swift_invoke_callback_2arg);
  quarn_register_swift_callback_invoker_3arg(&quarn_swift_invoke_callback_3arg);
}

SwiftCallbackManager::Table& SwiftCallbackManager::grow() {
  Table& old = *current_;
  Table* const bigger = Table::make(64 - old.shift + 1, old.generation + 1);
  try {
    retired_.reserve(retired_.size() + 1);  // so that nothing can fail after publication
  } catch (...) {
    Table::free(bigger);
    throw;
  }
  // Relaxed: under the mutex, into a table that (T1) publishes.
  std::size_t used = 0;
  for (std::size_t i = 0; i <= old.mask; ++i) {
    SwiftCallbackInvocable* entry = old.slots()[i].load(std::memory_order_relaxed);
    if (entry != nullptr && entry != removedMark()) {  // removed ids are not carried over
      bigger->slotFor(Table::idOf(*entry)).store(entry, std::memory_order_relaxed);
      ++used;
    }
  }
  // (T1) pairs with the lookups' loads (T2) (T3); seq_cst, ordered before reclaim()'s scan
  // (T5) against a claim (T6), as CallbackManager.hpp says.
  table_.store(bigger, std::memory_order_seq_cst);
  retired_.push_back(current_);
  current_ = bigger;
  used_ = used;
  reclaim();
  return *bigger;
}

void SwiftCallbackManager::reclaim() noexcept {
  sinceReclaim_ = 0;
  if (retired_.empty()) {
    return;
  }
  // The oldest generation a lookup in flight or to come may still use. This thread is not
  // inside a lookup while it holds the mutex.
  std::uint64_t oldest = current_->generation;
  const Reader* const own = threadReader.state.active() ? threadReader.record : nullptr;
  // (T8) pairs with a new record's push (T9): a record pushed later claims after (T1).
  for (const Reader* r = readers_.load(std::memory_order_seq_cst); r != nullptr; r = r->next) {
    if (r != own) {
      // (T5) pairs with each lookup's (T4) and a give-back's (T7); seq_cst against a claim (T6)
      oldest = std::min(oldest, r->seen.load(std::memory_order_seq_cst));
    }
  }
  std::erase_if(retired_, [oldest](Table* table) {
    if (table->generation >= oldest) {
      return false;
    }
    Table::free(table);
    return true;
  });
}

void SwiftCallbackManager::publish(SwiftCallbackInvocable& callback) {
  Table* table = current_;
  Table::Slot* slot = &table->slotFor(callback.callbackId_);
  const bool fresh = slot->load(std::memory_order_relaxed) == nullptr;  // relaxed: under the mutex
  if (fresh && (used_ + 1) * 2 > table->capacity()) {
    table = &grow();
    slot = &table->slotFor(callback.callbackId_);
  }
  slot->store(&callback, std::memory_order_release);  // (L1) pairs with probe()'s (L2)
  used_ += fresh ? 1 : 0;
  // A reader that was idle at the growth may have moved on since.
  constexpr unsigned kReclaimEvery = 64;
  if (!retired_.empty() && ++sinceReclaim_ >= kReclaimEvery) {
    reclaim();
  }
}

void SwiftCallbackManager::registerForLife(SwiftCallbackInvocable& callback) {
  const internal::LockGuard lock(mutex_);
  publish(callback);
}

void registerForLife(SwiftCallbackInvocable& callback) {
  SwiftCallbackManager::shared().registerForLife(callback);
}

void SwiftCallbackManager::keepRegistered(std::shared_ptr<SwiftCallbackInvocable> callback) {
  const internal::LockGuard lock(mutex_);
  if (kept_.size() == kept_.capacity()) {
    kept_.reserve(2 * kept_.size() + 16);  // so that the push below cannot fail
  }
  publish(*callback);
  kept_.push_back(std::move(callback));
}

void SwiftCallbackManager::unregisterCallback(const SwiftCallbackInvocable& callback) noexcept {
  const internal::LockGuard lock(mutex_);
  Table::Slot& slot = current_->slotFor(callback.callbackId_);
  // Relaxed: under the mutex, as every write of a slot.
  if (slot.load(std::memory_order_relaxed) == &callback) {
    slot.store(removedMark(), std::memory_order_release);  // (L1) pairs with probe()'s (L2)
  }
}

SwiftCallbackInvocable* SwiftCallbackManager::probe(const Table& table, std::uint64_t id) noexcept {
  const Table::Slot* const slots = table.slots();
  for (std::size_t i = table.index(id);; i = (i + 1) & table.mask) {
    // (L2) pairs with (L1): an object read here is seen whole, its id included
    SwiftCallbackInvocable* entry = slots[i].load(std::memory_order_acquire);
    if (entry == nullptr) {
      return nullptr;
    }
    if (entry != removedMark() && entry->callbackId_ == id) {
      return entry;
    }
  }
}

// No lock, no shared write: the record written is this thread's own.
SwiftCallbackInvocable* SwiftCallbackManager::find(std::uint64_t id) const noexcept {
  ThreadReader& mine = threadReader;
  if (!mine.state.active()) [[unlikely]] {
    return findFirst(id);
  }
  const Table& table = *table_.load(std::memory_order_acquire);  // (T2) pairs with (T1)
  SwiftCallbackInvocable* const found = probe(table, id);
  // (T4) pairs with the scan's (T5): the probe is done before the writer can see that this
  // thread moved on.
  mine.record->seen.store(table.generation, std::memory_order_release);
  return found;
}

SwiftCallbackInvocable* SwiftCallbackManager::findFirst(std::uint64_t id) const noexcept {
  ThreadReader& mine = threadReader;
  const bool claimed = thread_exit::Service::first_use(
      thread_exit::Record::CallbackReader, mine.state, [&]() noexcept {
        // A record another thread gave back, else a new one.
        // (T8) pairs with (T9): the records pushed so far, each with its next set
        for (Reader* r = readers_.load(std::memory_order_seq_cst); r != nullptr; r = r->next) {
          std::uint64_t free = Reader::kFree;
          // (T6) pairs with a give-back's (T7), and with the scan (T5) against the table (T1)
          if (r->seen.compare_exchange_strong(free, 0, std::memory_order_seq_cst)) {
            mine.record = r;
            return true;
          }
        }
        Reader* const made = new (std::nothrow) Reader();
        if (made == nullptr) return false;
        made->next = readers_.load(std::memory_order_relaxed);  // relaxed: the exchange checks it
        // (T9) pairs with the walks (T8): next is set before the push; seq_cst, as a claim
        while (!readers_.compare_exchange_weak(made->next, made, std::memory_order_seq_cst)) {
        }
        mine.record = made;
        return true;
      });
  if (!claimed) {
    // After the thread's exit step, or without memory for a record: the writer frees tables
    // only under the mutex, which also orders this relaxed load after their stores.
    const internal::LockGuard lock(mutex_);
    return probe(*table_.load(std::memory_order_relaxed), id);
  }
  // (T3) pairs with (T1): seq_cst after the claim (T6), so a writer's scan (T5) that missed
  // the claim published its table before this load.
  const Table& table = *table_.load(std::memory_order_seq_cst);
  SwiftCallbackInvocable* const found = probe(table, id);
  mine.record->seen.store(table.generation, std::memory_order_release);  // (T4) pairs with (T5)
  return found;
}

std::size_t SwiftCallbackManager::capacity() const {
  const internal::LockGuard lock(mutex_);
  return current_->capacity();
}

std::size_t SwiftCallbackManager::retiredTables() const {
  const internal::LockGuard lock(mutex_);
  return retired_.size();
}

void SwiftCallbackManager::invoke(std::uint64_t id, CoreHandle argsHandle) const {
  if (SwiftCallbackInvocable* callback = find(id)) {
    callback->invoke(argsHandle);
  }
}

void SwiftCallbackManager::invoke2arg(std::uint64_t id, CoreHandle arg1Handle,
                                      CoreHandle arg2Handle) const {
  if (SwiftCallbackInvocable* callback = find(id)) {
    callback->invoke2arg(arg1Handle, arg2Handle);
  }
}

void SwiftCallbackManager::invoke3arg(std::uint64_t id, CoreHandle arg1Handle,
                                      CoreHandle arg2Handle, CoreHandle arg3Handle) const {
  if (SwiftCallbackInvocable* callback = find(id)) {
    callback->invoke3arg(arg1Handle, arg2Handle, arg3Handle);
  }
}

}  // namespace quarn::detail
