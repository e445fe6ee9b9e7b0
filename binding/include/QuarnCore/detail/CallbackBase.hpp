// SPDX-License-Identifier: MIT
#pragma once

// What every callback object shares: the interface the callback manager runs, with the core's
// id beside the virtual table pointer, and how a callable is run from the core's argument
// handles.

#include <QuarnCore/Export.hpp>
#include <QuarnCore/detail/ValueKinds.hpp>

#include <quarn_core.h>

#include <any>
#include <cstdint>
#include <utility>

namespace quarn::detail {

class SwiftCallbackManager;

/// Stops the process: "Cannot store an empty callable".
[[noreturn]] QUARN_API void refuseEmptyCallable() noexcept;
/// The warning line of a one-argument callable fired without its argument.
QUARN_API void warnInvokedWithoutArgument();
/// Stops the process: a callable of two or three arguments fired through the one-argument
/// entry point ("SwiftCallback2 requires invoke2arg, not invoke").
[[noreturn]] QUARN_API void refuseOneArgumentPath(int arguments) noexcept;

/// What the callback manager runs: one function per entry point of the core, by the number of
/// argument handles, which may be null and stay the core's. A class that takes another number
/// ignores the two- and three-argument calls. The id the core issued for the object's core
/// callback object sits next to the virtual table pointer, so that the manager's lookup and
/// the call read one cache line.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): protected on purpose (below)
class QUARN_API SwiftCallbackInvocable {
public:
  SwiftCallbackInvocable(const SwiftCallbackInvocable&) = delete;
  SwiftCallbackInvocable& operator=(const SwiftCallbackInvocable&) = delete;

protected:
  explicit SwiftCallbackInvocable(std::uint64_t id) noexcept : callbackId_(id) {}
  // Never deleted through this interface. Virtual all the same: the manager's friendship
  // makes a protected destructor accessible, and GCC's -Wnon-virtual-dtor then fires in every
  // consumer.
  virtual ~SwiftCallbackInvocable() = default;

private:
  friend class SwiftCallbackManager;
  virtual void invoke(CoreHandle argsHandle) = 0;
  virtual void invoke2arg(CoreHandle, CoreHandle) {}
  virtual void invoke3arg(CoreHandle, CoreHandle, CoreHandle) {}

  std::uint64_t const callbackId_;
};

/// The core's callback object behind a callable a map stores, and its id.
struct CoreCallback {
  CoreHandle handle;  // one reference, the caller's
  std::uint64_t id;
};
/// Asks the core for a callback object and its id; none stops the process.
[[nodiscard]] QUARN_API CoreCallback newCoreCallback();
/// Registers `callback` under its id in the manager's table, which owns it from then on and
/// never frees it. On failure (out of memory) nothing is registered and the caller keeps it.
QUARN_API void registerForLife(SwiftCallbackInvocable& callback);

/// How every callback object runs its callable from the core's argument handles, in order.
/// One handle: a missing one gives the warning line instead. Two or three: a missing one is
/// ignored silently, before anything is decoded. `run` takes the decoded values as std::any&&.
template <class Run>
void runDecoded(Run&& run, CoreHandle argsHandle) {
  if (argsHandle == nullptr) {
    warnInvokedWithoutArgument();
    return;
  }
  run(decodeValue(argsHandle));
}
template <class Run>
void runDecoded(Run&& run, CoreHandle arg1Handle, CoreHandle arg2Handle) {
  if (arg1Handle == nullptr || arg2Handle == nullptr) {
    return;
  }
  std::any first = decodeValue(arg1Handle);
  std::any second = decodeValue(arg2Handle);
  run(std::move(first), std::move(second));
}
template <class Run>
void runDecoded(Run&& run, CoreHandle arg1Handle, CoreHandle arg2Handle, CoreHandle arg3Handle) {
  if (arg1Handle == nullptr || arg2Handle == nullptr || arg3Handle == nullptr) {
    return;
  }
  std::any first = decodeValue(arg1Handle);
  std::any second = decodeValue(arg2Handle);
  std::any third = decodeValue(arg3Handle);
  run(std::move(first), std::move(second), std::move(third));
}

}  // namespace quarn::detail
