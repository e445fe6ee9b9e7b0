// SPDX-License-Identifier: MIT
#pragma once

// The process-wide table from callback id to callback object, and the routing of the
// core's entry points to it. Internal.

#include <QuarnCore/detail/CallbackBase.hpp>

#include <quarn_core.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn::detail {

/// Concurrency contract.
///
/// - `mutex_` serialises registerCallback() and unregisterCallback() and guards `nodes_`,
///   `tables_` and `used_`. It is never held while a callable runs, and no callback object
///   is ever destroyed while it is held (nothing that leaves the table is freed at all).
/// - Lookups take no lock. They acquire-load `table_`, then acquire-load slots of that table.
///   A table, once published, only ever gains slots or has a slot's node pointer replaced;
///   a node is immutable once its pointer is published (release store), so a reader sees it
///   whole. Growth copies the node pointers into a table of twice the capacity and publishes
///   it with a release store.
/// - Nothing is freed while the process runs: superseded tables stay in `tables_`, every
///   node ever made stays in `nodes_`. A reader holding an old table or node pointer can
///   therefore never touch freed memory, and the memory kept is within about twice the
///   live table. The manager itself is never destroyed.
/// - A node's shared_ptr never changes, and nodes are never freed, so the entry points run an
///   object through its node's own reference: no copy, no reference count touched.
class SwiftCallbackManager {
public:
  /// The one manager. Created on first use (safe against concurrent first use), which hands
  /// the core the three entry points, once, in the order one, two, three arguments.
  static SwiftCallbackManager& shared();

  /// Stores `callback` under `id`. An entry already under `id` is replaced; the replaced
  /// object stays referenced by the retired node, so it is never destroyed (and so never
  /// removes the newer entry from its destructor). Amortised O(1).
  void registerCallback(std::uint64_t id, std::shared_ptr<SwiftCallbackInvocable> callback);

  /// Removes the entry under `id` only if it holds `callback` itself.
  void unregisterCallback(std::uint64_t id, const SwiftCallbackInvocable* callback) noexcept;

  void invoke(std::uint64_t id, CoreHandle argsHandle);
  void invoke2arg(std::uint64_t id, CoreHandle arg1Handle, CoreHandle arg2Handle);
  void invoke3arg(std::uint64_t id, CoreHandle arg1Handle, CoreHandle arg2Handle,
                  CoreHandle arg3Handle);

  /// The object registered under `id`, or null. No lock.
  std::shared_ptr<SwiftCallbackInvocable> find(std::uint64_t id) const noexcept;

  SwiftCallbackManager(const SwiftCallbackManager&) = delete;
  SwiftCallbackManager& operator=(const SwiftCallbackManager&) = delete;

private:
  struct Node {
    std::uint64_t id;
    std::shared_ptr<SwiftCallbackInvocable> callback;  // null: the id was removed
  };

  // Open addressing with linear probing; at most half full, so every probe meets an empty
  // slot. Only the slots' contents change after publication.
  struct Table {
    explicit Table(unsigned bits);
    std::size_t index(std::uint64_t id) const noexcept;

    unsigned const shift;
    std::size_t const mask;
    std::unique_ptr<std::atomic<const Node*>[]> const slots;
  };

  SwiftCallbackManager();

  const Node* findNode(std::uint64_t id) const noexcept;
  // The object registered under `id`, or null; no lock, no reference taken.
  SwiftCallbackInvocable* runnable(std::uint64_t id) const noexcept;
  // Under mutex_: the slot holding `id`, else the empty slot where it belongs.
  static std::atomic<const Node*>& slotFor(const Table& table, std::uint64_t id) noexcept;
  // Under mutex_: publishes a table of twice the capacity.
  Table& grow();

  // Read by every lookup; kept off the cache lines that registration writes.
  alignas(64) std::atomic<const Table*> table_{nullptr};

  alignas(64) std::mutex mutex_;
  std::size_t used_ = 0;                        // occupied slots of the current table
  std::deque<Node> nodes_;                      // every node ever published; stable addresses
  std::vector<std::unique_ptr<Table>> tables_;  // every table ever published; last is current
};

/// Where an invokeNamedCallback on this thread collects the first exception thrown by a
/// callable the core fires during it; null outside any such call.
/// Initial-exec: one %fs-relative access instead of a __tls_get_addr call per use.
[[gnu::tls_model(
    "initial-exec")]] inline thread_local constinit std::exception_ptr* activeInvocationException =
    nullptr;

/// Makes `slot` the collecting place for the current thread for its lifetime (nesting
/// restores the outer one).
class InvocationExceptionScope {
public:
  InvocationExceptionScope() noexcept : outer_(activeInvocationException) {
    activeInvocationException = &caught_;
  }
  ~InvocationExceptionScope() { activeInvocationException = outer_; }
  InvocationExceptionScope(const InvocationExceptionScope&) = delete;
  InvocationExceptionScope& operator=(const InvocationExceptionScope&) = delete;

  /// Ends the scope and rethrows what was collected, if anything.
  void finish() {
    activeInvocationException = outer_;
    if (caught_) {
      std::rethrow_exception(std::move(caught_));
    }
  }

private:
  std::exception_ptr* const outer_;
  std::exception_ptr caught_;
};

}  // namespace quarn::detail
