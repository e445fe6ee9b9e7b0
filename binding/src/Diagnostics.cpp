// SPDX-License-Identifier: MIT
#include "Diagnostics.hpp"

#include "Fork.hpp"
#include "OneTime.hpp"
#include "ThreadSafety.hpp"

#include <QuarnCore/detail/CallbackBase.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace quarn {

namespace {

// The current handler. Constant-initialised, so no first use builds it, and never
// destroyed, so that reports from thread_local and static destructors and atexit handlers
// still find it; each report takes its own reference, so a replaced handler lives until its
// last call returns.
struct HandlerSlot {
  internal::Mutex lock;
  std::shared_ptr<DiagnosticHandler> handler QUARN_GUARDED_BY(lock);
};

constinit internal::NoDestroy<HandlerSlot> slotStorage;

HandlerSlot& handlerSlot() { return slotStorage.value; }

// Held across a fork, so that a child's reports (its fatal errors above all) never wait for
// a lock a thread it does not have held.
void lockForFork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { handlerSlot().lock.lock(); }
void unlockAfterFork() noexcept QUARN_NO_THREAD_SAFETY_ANALYSIS { handlerSlot().lock.unlock(); }

}  // namespace

const detail::fork::Step detail::fork::kDiagnosticsStep =
    detail::fork::step(lockForFork, unlockAfterFork, unlockAfterFork);

namespace {

// Set while this thread runs the handler: what it raises then goes to the default output.
constinit thread_local bool insideHandler = false;

// What setDiagnosticHandler hands back: the previous handler itself, shared. A copy would
// read its state while other threads may still be running it; set again, it is unwrapped.
struct SharedHandler {
  std::shared_ptr<DiagnosticHandler> handler;
  void operator()(Severity severity, std::string_view line) const { (*handler)(severity, line); }
};

void writeLine(std::FILE* stream, std::string_view line) noexcept {
  // One write, so that lines from several threads do not interleave.
  try {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stream);
  } catch (...) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
  }
  std::fflush(stream);
}

// Whether the handler took the line; one that throws did not.
bool handOver(Severity severity, std::string_view line) noexcept {
  if (insideHandler) {
    return false;
  }
  std::shared_ptr<DiagnosticHandler> handler;
  try {
    HandlerSlot& slot = handlerSlot();
    const internal::LockGuard guard(slot.lock);
    handler = slot.handler;
  } catch (...) {
    return false;
  }
  if (!handler) {
    return false;
  }
  insideHandler = true;
  bool taken = true;
  try {
    (*handler)(severity, line);
  } catch (...) {
    taken = false;
  }
  handler.reset();  // may be the last reference: its destructor is inside the handler too
  insideHandler = false;
  return taken;
}

}  // namespace

DiagnosticHandler setDiagnosticHandler(DiagnosticHandler handler) {
  std::shared_ptr<DiagnosticHandler> next;
  if (auto* shared = handler.target<SharedHandler>()) {
    next = shared->handler;
  } else if (handler) {
    next = std::make_shared<DiagnosticHandler>(std::move(handler));
  }
  std::shared_ptr<DiagnosticHandler> previous;
  {
    HandlerSlot& slot = handlerSlot();
    const internal::LockGuard guard(slot.lock);
    previous = std::exchange(slot.handler, std::move(next));
  }
  if (!previous) {
    return {};
  }
  return SharedHandler{std::move(previous)};
}

namespace detail {

void fatalError(std::string_view message) noexcept {
  std::string line = "QuarnCore fatal error: ";
  line.append(message);
  if (!handOver(Severity::fatal, line)) {
    writeLine(stderr, line);
  }
  // What a handler of the application wrote to a buffered stream is not lost with the process.
  std::fflush(nullptr);
  std::abort();
}

void warning(std::string_view text) {
  if (!handOver(Severity::warning, text)) {
    writeLine(stdout, text);
  }
}

void refuseEmptyCallable() noexcept { fatalError("Cannot store an empty callable"); }

void refuseNotCreated(const char* coreFunction) noexcept {
  fatalError(std::string(coreFunction) + " returned no object");
}

CoreHandle requireCreated(CoreHandle handle, const char* coreFunction) noexcept {
  if (handle == nullptr) {
    refuseNotCreated(coreFunction);
  }
  return handle;
}

}  // namespace detail

}  // namespace quarn
