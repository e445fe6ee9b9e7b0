// SPDX-License-Identifier: MIT
// Where a pool's freed blocks wait before the pool may hand them out again, in builds with
// QUARN_POOL_QUARANTINE (for AddressSanitizer and valgrind). A pool reuses a block at its next
// allocation of that size, so a use after release would reach a live object unreported; here
// the block stays poisoned (ASan) or no-access (memcheck) until kBytes of blocks freed after
// it have come in, first in, first out, as the sanitizers' own allocators keep theirs.
//
// One per thread and pool: no lock, nothing shared, so nothing to do around fork(). The pool
// drains it in its thread-exit hook. Linked, as the free lists are, through each block's
// addressable first word, so the leak checkers reach every block of a thread still running at
// exit.
#pragma once

#include "FreeList.hpp"

#include <cstddef>
#include <new>

namespace quarn::pool_quarantine {

/// How many bytes of freed blocks one thread's quarantine of one pool holds at most.
inline constexpr std::size_t kBytes = std::size_t{4} << 20;

class Quarantine {
public:
  /// Keeps `block` (`bytes` long, at least 16, 16-byte aligned, addressable) and hands each
  /// block that leaves, oldest first, to `release(block, bytes)`, addressable again.
  template <class Release>
  void admit(void* block, std::size_t bytes, Release release) noexcept {
    Held* held = ::new (block) Held{nullptr, bytes};
    internal::hide(&held->bytes, bytes - offsetof(Held, bytes));
    if (newest_ == nullptr) {
      oldest_ = held;
    } else {
      newest_->next = held;
    }
    newest_ = held;
    bytes_ += bytes;
    ++blocks_;
    while (bytes_ > kBytes) leave(release);
  }

  /// Hands every block to `release`, oldest first.
  template <class Release>
  void drain(Release release) noexcept {
    while (oldest_ != nullptr) leave(release);
  }

  /// How many blocks wait.
  [[nodiscard]] std::size_t blocks() const noexcept { return blocks_; }

private:
  // Written into the first bytes of the block it describes; `next` stays addressable.
  struct Held {
    Held* next;
    std::size_t bytes;
  };
  static_assert(sizeof(Held) <= 16, "fits the smallest pooled block");

  template <class Release>
  void leave(Release release) noexcept {
    Held* held = oldest_;
    internal::reveal(&held->bytes, sizeof held->bytes);
    oldest_ = held->next;
    if (oldest_ == nullptr) newest_ = nullptr;
    const std::size_t bytes = held->bytes;
    bytes_ -= bytes;
    --blocks_;
    held->~Held();
    internal::make_fresh(held, bytes);
    release(static_cast<void*>(held), bytes);
  }

  Held* oldest_ = nullptr;
  Held* newest_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t blocks_ = 0;
};

}  // namespace quarn::pool_quarantine
