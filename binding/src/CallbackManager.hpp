// SPDX-License-Identifier: MIT
#pragma once

// The process-wide table from callback id to callback object, and the routing of the
// core's entry points to it. Internal.

#include <QuarnCore/detail/CallbackBase.hpp>

#include <quarn_core.h>

#include "ThreadSafety.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn::detail {

/// Concurrency contract.
///
/// - `mutex_` serialises registration and removal and guards everything but the reader
///   records' `seen` words and the published table. It is never held while a callable runs,
///   and no callback object is destroyed while it is held.
/// - Lookups take no lock and write nothing shared. A table is one block: its header and
///   slots, each slot null, the removed mark or a registered object, which holds its id
///   (release stores; a lookup's acquire loads see an object whole). Growth copies the
///   slots into a table of twice the capacity and publishes it.
/// - A replaced table is given back once no lookup can still be probing it: every thread
///   that looks ids up owns a reader record (one cache line, never freed, reused after its
///   thread exits) and stores there, after each lookup, the generation of the table it used.
///   Its later lookups load the table pointer after that, so they see that table or a newer
///   one; a table older than every active record's generation is unreachable. A record is
///   claimed with a sequentially consistent exchange followed by a sequentially consistent
///   load of the table pointer, against the writer's sequentially consistent publication and
///   scan, so no new reader can start on a table the scan lets go. A thread that stops
///   looking ids up holds back the tables replaced after its last lookup until it exits. That
///   costs memory only. Lookups after a thread's exit step (ThreadExit.hpp) take the mutex; in
///   a child of fork() the records of the threads it does not have are given back.
/// - Callback objects are never freed: an object made for a map's callable belongs to the
///   table for the life of the process; a public callback object is kept by a shared
///   reference here. A replaced or removed object stays alive, so the entry points run an
///   object through the slot's plain pointer, with no reference count touched.
/// - The manager itself is never destroyed.
class SwiftCallbackManager {
public:
  /// The one manager. Created on first use (safe against concurrent first use), which hands
  /// the core the three entry points, once, in the order one, two, three arguments.
  static SwiftCallbackManager& shared();

  /// Registers `callback` under its id for the life of the process; the table owns it. An
  /// entry already under the id is replaced and stays alive. Amortised O(1). On failure
  /// (out of memory) nothing is registered and the caller keeps the object.
  void registerForLife(SwiftCallbackInvocable& callback);
  /// The same for a public callback object, which the manager keeps by a shared reference.
  void keepRegistered(std::shared_ptr<SwiftCallbackInvocable> callback);

  /// Removes the entry under the object's id only if it holds `callback` itself.
  void unregisterCallback(const SwiftCallbackInvocable& callback) noexcept;

  void invoke(std::uint64_t id, CoreHandle argsHandle) const;
  void invoke2arg(std::uint64_t id, CoreHandle arg1Handle, CoreHandle arg2Handle) const;
  void invoke3arg(std::uint64_t id, CoreHandle arg1Handle, CoreHandle arg2Handle,
                  CoreHandle arg3Handle) const;

  /// The object registered under `id`, or null. No lock.
  SwiftCallbackInvocable* find(std::uint64_t id) const noexcept;

  /// For tests: the slots of the current table, and the replaced tables not given back yet.
  std::size_t capacity() const;
  std::size_t retiredTables() const;

  /// Around fork(): the mutex is held across it; in the child the other threads' reader
  /// records are given back.
  static void lockForFork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS;
  static void unlockInParent() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS;
  static void unlockInChild() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS;

  SwiftCallbackManager(const SwiftCallbackManager&) = delete;
  SwiftCallbackManager& operator=(const SwiftCallbackManager&) = delete;

  struct Table;
  struct Reader;

private:
  SwiftCallbackManager();

  static SwiftCallbackInvocable* probe(const Table& table, std::uint64_t id) noexcept;
  // The slow lookups: a thread's first (which claims its reader record) and those after its
  // exit began (under the mutex, since the record is gone).
  SwiftCallbackInvocable* findFirst(std::uint64_t id) const noexcept;
  // Stores `callback` in the current table, growing it first when needed.
  void publish(SwiftCallbackInvocable& callback) QUARN_REQUIRES(mutex_);
  // Publishes a table of twice the capacity; the old one waits in retired_.
  Table& grow() QUARN_REQUIRES(mutex_);
  // Gives back the retired tables no reader can still be probing.
  void reclaim() noexcept QUARN_REQUIRES(mutex_);

  // Read by every lookup; kept off the cache lines that registration writes.
  alignas(64) std::atomic<const Table*> table_{nullptr};
  mutable std::atomic<Reader*> readers_{nullptr};  // every record ever made; only ever pushed to

  alignas(64) mutable internal::Mutex mutex_;
  Table* current_ QUARN_GUARDED_BY(mutex_) = nullptr;  // the published table
  std::size_t used_ QUARN_GUARDED_BY(mutex_) = 0;      // its occupied slots, removed marks included
  std::vector<Table*> retired_ QUARN_GUARDED_BY(mutex_);  // replaced, not yet given back
  unsigned sinceReclaim_ QUARN_GUARDED_BY(mutex_) = 0;    // registrations since the last reclaim()
  std::vector<std::shared_ptr<SwiftCallbackInvocable>>
      kept_ QUARN_GUARDED_BY(mutex_);  // the public objects
};

}  // namespace quarn::detail
