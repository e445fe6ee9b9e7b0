// SPDX-License-Identifier: MIT
#include "LinePool.hpp"

#include "Fork.hpp"

#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>

namespace quarn::core::line_pool {
namespace {

constexpr std::size_t kSlabBytes = std::size_t{64} * 1024;
constexpr std::size_t kRefill = 32;

// Blocks no thread keeps, per size. Constant-initialised and trivially destructible, so
// usable by threads that exit while static destructors run.
struct SharedLists {
  std::mutex mutex;
  FreeBlock* heads[kMaxLines] = {};  // guarded by mutex
  void* slabs = nullptr;             // every slab, linked through its first line; by mutex
};

static_assert(std::is_trivially_destructible_v<SharedLists>);
constinit SharedLists shared;

#if defined(QUARN_POOL_QUARANTINE)
// Reached only off the fast paths, so no initial-exec: that model's address computation, as
// the linker relaxes it in a program, defeats UBSan's null check of `this`.
constinit thread_local pool_quarantine::Quarantine quarantined;
#endif

// Under shared.mutex: at least one block of class c on the shared list, or false.
bool fill_shared(std::size_t c) noexcept {
  if (shared.heads[c] != nullptr) return true;
  void* slab = std::aligned_alloc(kLine, kSlabBytes);
  if (slab == nullptr) return false;
  // Kept on a list (its first line holds the link) so that leak checkers see it in use.
  *static_cast<void**>(slab) = shared.slabs;
  shared.slabs = slab;
  const std::size_t block = (c + 1) * kLine;
  auto* bytes = static_cast<unsigned char*>(slab);
  for (std::size_t offset = kLine; offset + block <= kSlabBytes; offset += block) {
    push(shared.heads[c], bytes + offset, c);
  }
  return true;
}

// Once per thread, off the fast paths.
void activate() noexcept {
  lists.state = thread_exit::enroll(thread_exit::Record::ObjectLists) ? thread_exit::State::Active
                                                                      : thread_exit::State::Exited;
}

}  // namespace

void* allocate_slow(std::size_t size) noexcept {
  if (size > kLine * kMaxLines) return ::operator new(size, std::align_val_t{kLine}, std::nothrow);
  const std::size_t c = class_of(size);
  if (lists.state == thread_exit::State::Unused) activate();
  std::lock_guard lock(shared.mutex);
  if (!fill_shared(c)) return nullptr;
  void* block = pop(shared.heads[c], c);
  if (lists.state == thread_exit::State::Active) {
    for (std::size_t n = 1; n < kRefill && fill_shared(c); ++n) {
      push(lists.heads[c], pop(shared.heads[c], c), c);
      ++lists.counts[c];
    }
  }
  unpoison(block, (c + 1) * kLine);
  return block;
}

void free_slow(void* block, std::size_t size) noexcept {
  if (size > kLine * kMaxLines) {
    ::operator delete(block, std::align_val_t{kLine});
    return;
  }
  const std::size_t c = class_of(size);
  if (lists.state == thread_exit::State::Unused) activate();
  if (lists.state == thread_exit::State::Active && lists.counts[c] < kMaxBlocksPerList) {
    push(lists.heads[c], block, c);
    ++lists.counts[c];
    return;
  }
  std::lock_guard lock(shared.mutex);
  // A full list gives half of itself back with the block, so that the next frees are fast.
  if (lists.state == thread_exit::State::Active) {
    while (lists.counts[c] > kMaxBlocksPerList / 2) {
      push(shared.heads[c], pop(lists.heads[c], c), c);
      --lists.counts[c];
    }
  }
  push(shared.heads[c], block, c);
}

#if defined(QUARN_POOL_QUARANTINE)
void quarantine(void* block, std::size_t size) noexcept {
  if (lists.state == thread_exit::State::Unused) activate();
  quarantined.admit(block, (class_of(size) + 1) * kLine, recycle);
}
#endif

}  // namespace quarn::core::line_pool

namespace quarn::core {

// The thread's blocks go to the shared list.
void thread_exit::exit_object_lists() noexcept {
  using namespace line_pool;
#if defined(QUARN_POOL_QUARANTINE)
  quarantined.drain(recycle);
#endif
  std::lock_guard lock(shared.mutex);
  for (std::size_t c = 0; c < kMaxLines; ++c) {
    while (lists.heads[c] != nullptr) push(shared.heads[c], pop(lists.heads[c], c), c);
    lists.counts[c] = 0;
  }
  lists.state = State::Exited;
}

// The shared lists' lock is held across a fork. The threads the child does not have keep
// their blocks: they stay allocated, reachable from the slab list.
const fork::Step fork::object_lists_step =
    fork::step([]() noexcept { line_pool::shared.mutex.lock(); },
               []() noexcept { line_pool::shared.mutex.unlock(); },
               []() noexcept { line_pool::shared.mutex.unlock(); });

}  // namespace quarn::core
