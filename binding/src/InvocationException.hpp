// SPDX-License-Identifier: MIT
#pragma once

// How an exception thrown by a callable the core fires on this thread reaches the
// invokeNamedCallback waiting for that core call. Internal.

#include <exception>
#include <utility>

namespace quarn::detail {

/// Where an invokeNamedCallback on this thread collects the first exception thrown by a
/// callable the core fires during it; null outside any such call.
/// Initial-exec: one %fs-relative access instead of a __tls_get_addr call per use.
[[gnu::tls_model(
    "initial-exec")]] inline thread_local constinit std::exception_ptr* activeInvocationException =
    nullptr;

/// Makes its own slot the collecting place for the current thread for its lifetime (nesting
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
