// SPDX-License-Identifier: MIT
#include "CallbackManager.hpp"

#include "Diagnostics.hpp"

#include <quarn_core.h>

#include <string>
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

// The entry points the core fires callbacks through. Not exported: the core learns their
// addresses only from the manager's constructor.
void quarn_swift_invoke_callback(std::uint64_t id, CoreHandle args) noexcept {
  try {
    SwiftCallbackManager::shared().invoke(id, args);
  } catch (...) {
    deliverCallbackException(std::current_exception());
  }
}

void quarn_swift_invoke_callback_2arg(std::uint64_t id, CoreHandle arg1, CoreHandle arg2) noexcept {
  try {
    SwiftCallbackManager::shared().invoke2arg(id, arg1, arg2);
  } catch (...) {
    deliverCallbackException(std::current_exception());
  }
}

void quarn_swift_invoke_callback_3arg(std::uint64_t id, CoreHandle arg1, CoreHandle arg2,
                                      CoreHandle arg3) noexcept {
  try {
    SwiftCallbackManager::shared().invoke3arg(id, arg1, arg2, arg3);
  } catch (...) {
    deliverCallbackException(std::current_exception());
  }
}

constexpr unsigned initialBits = 6;  // 64 slots

}  // namespace

SwiftCallbackManager::Table::Table(unsigned bits)
    : shift(64 - bits), mask((std::size_t{1} << bits) - 1),
      slots(std::make_unique<std::atomic<const Node*>[]>(std::size_t{1} << bits)) {}

std::size_t SwiftCallbackManager::Table::index(std::uint64_t id) const noexcept {
  // Fibonacci hashing: ids from the core are often consecutive, the multiply spreads them.
  return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> shift);
}

SwiftCallbackManager& SwiftCallbackManager::shared() {
  // Never destroyed: the core may fire callbacks while the process exits.
  static SwiftCallbackManager* const manager = new SwiftCallbackManager();
  return *manager;
}

SwiftCallbackManager::SwiftCallbackManager() {
  tables_.push_back(std::make_unique<Table>(initialBits));
  table_.store(tables_.back().get(), std::memory_order_release);
  quarn_register_swift_callback_invoker(&quarn_swift_invoke_callback);
  quarn_register_swift_callback_invoker_2arg(&quarn_swift_invoke_callback_2arg);
  quarn_register_swift_callback_invoker_3arg(&quarn_swift_invoke_callback_3arg);
}

std::atomic<const SwiftCallbackManager::Node*>&
SwiftCallbackManager::slotFor(const Table& table, std::uint64_t id) noexcept {
  for (std::size_t i = table.index(id);; i = (i + 1) & table.mask) {
    const Node* node = table.slots[i].load(std::memory_order_relaxed);
    if (node == nullptr || node->id == id) {
      return table.slots[i];
    }
  }
}

SwiftCallbackManager::Table& SwiftCallbackManager::grow() {
  const Table& old = *tables_.back();
  auto bigger = std::make_unique<Table>(64 - old.shift + 1);
  std::size_t used = 0;
  for (std::size_t i = 0; i <= old.mask; ++i) {
    const Node* node = old.slots[i].load(std::memory_order_relaxed);
    if (node != nullptr && node->callback != nullptr) {  // removed ids are not carried over
      slotFor(*bigger, node->id).store(node, std::memory_order_relaxed);
      ++used;
    }
  }
  tables_.reserve(tables_.size() + 1);  // so that nothing can fail after publication
  Table& published = *bigger;
  tables_.push_back(std::move(bigger));
  table_.store(&published, std::memory_order_release);
  used_ = used;
  return published;
}

void SwiftCallbackManager::registerCallback(std::uint64_t id,
                                            std::shared_ptr<SwiftCallbackInvocable> callback) {
  std::lock_guard lock(mutex_);
  Table* table = tables_.back().get();
  std::atomic<const Node*>* slot = &slotFor(*table, id);
  const bool fresh = slot->load(std::memory_order_relaxed) == nullptr;
  if (fresh && (used_ + 1) * 2 > table->mask + 1) {
    table = &grow();
    slot = &slotFor(*table, id);
  }
  // The node takes its own copy, so that `callback` (the caller's) is dropped after the lock.
  const Node& node =
      nodes_.emplace_back(Node{id, callback});  // NOLINT(performance-unnecessary-value-param)
  slot->store(&node, std::memory_order_release);
  used_ += fresh ? 1 : 0;
}

void SwiftCallbackManager::unregisterCallback(std::uint64_t id,
                                              const SwiftCallbackInvocable* callback) noexcept {
  std::lock_guard lock(mutex_);
  std::atomic<const Node*>& slot = slotFor(*tables_.back(), id);
  const Node* node = slot.load(std::memory_order_relaxed);
  if (node == nullptr || node->callback.get() != callback) {
    return;
  }
  // The removed node stays in nodes_: a reader may be copying its shared_ptr right now.
  slot.store(&nodes_.emplace_back(Node{id, nullptr}), std::memory_order_release);
}

const SwiftCallbackManager::Node* SwiftCallbackManager::findNode(std::uint64_t id) const noexcept {
  const Table& table = *table_.load(std::memory_order_acquire);
  for (std::size_t i = table.index(id);; i = (i + 1) & table.mask) {
    const Node* node = table.slots[i].load(std::memory_order_acquire);
    if (node == nullptr || node->id == id) {
      return node;
    }
  }
}

std::shared_ptr<SwiftCallbackInvocable>
SwiftCallbackManager::find(std::uint64_t id) const noexcept {
  const Node* node = findNode(id);
  return node != nullptr ? node->callback : nullptr;
}

// Run through the node's own reference: nodes are never freed, so the object outlives the
// call without a copy of the shared_ptr (two atomic updates on every invocation).
SwiftCallbackInvocable* SwiftCallbackManager::runnable(std::uint64_t id) const noexcept {
  const Node* node = findNode(id);
  return node != nullptr ? node->callback.get() : nullptr;
}

void SwiftCallbackManager::invoke(std::uint64_t id, CoreHandle argsHandle) {
  if (SwiftCallbackInvocable* callback = runnable(id)) {
    callback->invoke(argsHandle);
  }
}

void SwiftCallbackManager::invoke2arg(std::uint64_t id, CoreHandle arg1Handle,
                                      CoreHandle arg2Handle) {
  if (SwiftCallbackInvocable* callback = runnable(id)) {
    callback->invoke2arg(arg1Handle, arg2Handle);
  }
}

void SwiftCallbackManager::invoke3arg(std::uint64_t id, CoreHandle arg1Handle,
                                      CoreHandle arg2Handle, CoreHandle arg3Handle) {
  if (SwiftCallbackInvocable* callback = runnable(id)) {
    callback->invoke3arg(arg1Handle, arg2Handle, arg3Handle);
  }
}

}  // namespace quarn::detail
