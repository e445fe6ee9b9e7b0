// SPDX-License-Identifier: MIT
#include <QuarnCore/Lifecycle.hpp>

#include "Diagnostics.hpp"
#include "Platform.hpp"

#include <quarn_core.h>

namespace quarn {
namespace {

// Touched only after the main-thread check, so only by the main thread.
bool initialized = false;

void requireMainThread(const char* operation) noexcept {
  if (!detail::isMainThread()) {
    detail::fatalError(std::string(operation) + " must be called on the main thread");
  }
}

}  // namespace

void initialize() {
  requireMainThread("initialize()");
  if (initialized) {
    detail::warning("Warning: initialize() called multiple times");
    return;
  }
  quarn_swift_init(detail::processArgumentCount(), detail::processArguments());  // [C18]
  initialized = true;
}

void poll() {
  requireMainThread("poll()");
  quarn_swift_poll();  // [C18]
}

void exit() {
  requireMainThread("exit()");
  quarn_swift_exit();  // [C18]: wrappers stay releasable
}

// The calling thread's own, left by the successful calls the binding made meanwhile [C16].
std::string lastError() { return detail::copyCoreText(quarn_get_last_error()); }

}  // namespace quarn
