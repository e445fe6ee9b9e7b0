// SPDX-License-Identifier: MIT
#pragma once

// What the four callback classes share: the interface the callback manager runs, and one
// template that holds the callable and the core's id and registers the object.

#include <QuarnCore/ObjectWrapper.hpp>

#include <cstdint>
#include <memory>

namespace quarn::detail {

class SwiftCallbackManager;
struct CallbackAccess;

/// Stops the process: "Cannot store an empty callable".
[[noreturn]] QUARN_API void refuseEmptyCallable() noexcept;

/// What the callback manager runs: one function per entry point of the core, by the number of
/// argument handles, which may be null and stay the core's. A class that takes another number
/// ignores the two- and three-argument calls.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor): protected on purpose (below)
class QUARN_API SwiftCallbackInvocable {
public:
  SwiftCallbackInvocable(const SwiftCallbackInvocable&) = delete;
  SwiftCallbackInvocable& operator=(const SwiftCallbackInvocable&) = delete;

protected:
  SwiftCallbackInvocable() = default;
  // Objects are always owned by std::shared_ptr of their own class, never deleted through
  // this interface. Virtual all the same: the manager's friendship makes a protected
  // destructor accessible, and GCC's -Wnon-virtual-dtor then fires in every consumer.
  virtual ~SwiftCallbackInvocable() = default;

private:
  friend class SwiftCallbackManager;
  virtual void invoke(CoreHandle argsHandle) = 0;
  virtual void invoke2arg(CoreHandle, CoreHandle) {}
  virtual void invoke3arg(CoreHandle, CoreHandle, CoreHandle) {}
};

/// The callable. A base listed before QuarnObject, so that the callable outlives the release
/// of the core handle when an object goes.
template <class Closure>
class CallbackClosure {
protected:
  CallbackClosure() = default;
  Closure closure_;

private:
  friend struct CallbackAccess;
};

/// A callback object of class `Self` holding a `ClosureType`: the core's callback object, its
/// id, and the registration under that id in the manager's table, which keeps every object
/// alive, and so callable, until the process ends. Instantiated in the library for the four
/// callback classes only.
template <class Self, class ClosureType>
class QUARN_API CallbackObject : private CallbackClosure<ClosureType>,
                                 public QuarnObject,
                                 public SwiftCallbackInvocable {
public:
  using Closure = ClosureType;

  /// Asks the core for a callback object and registers the new object under its id. An
  /// empty closure stops the process ("Cannot store an empty callable").
  [[nodiscard]] static std::shared_ptr<Self> create(Closure closure);

  /// Library only (the pass key): objects come from create().
  CallbackObject(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}
  /// The callback table keeps every registered object until the process ends, so this runs
  /// only for an object whose registration failed.
  ~CallbackObject() override;

protected:
  using CallbackClosure<ClosureType>::closure_;

private:
  friend struct CallbackAccess;
  std::uint64_t callbackId_ = 0;
};

}  // namespace quarn::detail
