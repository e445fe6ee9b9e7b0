// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// The callback classes: callables that the core runs by the id of their callback object.

#include <QuarnCore/Export.hpp>
#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/detail/CallbackBase.hpp>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quarn {

namespace detail {

struct CallbackAccess;

/// The callable. A base listed before QuarnObject, so that the callable outlives the release
/// of the core handle when an object goes.
template <class Closure>
class CallbackClosure {
protected:
  explicit CallbackClosure(Closure closure) : closure_(std::move(closure)) {}
  Closure closure_;

private:
  friend struct CallbackAccess;
};

/// A public callback object of class `Self` holding a `ClosureType`: the core's callback
/// object, its id, and the registration under that id in the manager's table, which keeps a
/// shared reference to every object, and so keeps it callable, until the process ends.
/// Instantiated in the library for the four callback classes only.
template <class Self, class ClosureType>
class QUARN_API CallbackObject : private CallbackClosure<ClosureType>,
                                 public QuarnObject,
                                 public SwiftCallbackInvocable {
public:
  using Closure = ClosureType;

  /// Asks the core for a callback object and registers the new object under its id. An
  /// empty closure stops the process ("Cannot store an empty callable").
  [[nodiscard]] static std::shared_ptr<Self> create(Closure closure);
  /// A callable that cannot be copied: a compile-time error, as a std::function copies its
  /// callable.
  template <class F>
    requires(!std::is_copy_constructible_v<std::remove_cvref_t<F>>)
  static std::shared_ptr<Self> create(F&&) {
    static_assert(alwaysFalse<F>,
                  "The callback classes' create() takes a std::function, which must be able to "
                  "copy its callable, so a move-only callable (one capturing a std::unique_ptr) "
                  "is refused here and inside an Any; store it in a VarMap directly, with "
                  "set(key, std::move(callable)) or map[key] = std::move(callable), which keeps "
                  "that one object and never copies it");
    return nullptr;
  }

  /// Library only (the pass key): objects come from create().
  CallbackObject(WrapperKey key, CoreHandle handle, std::uint64_t id, Closure closure)
      : CallbackClosure<ClosureType>(std::move(closure)), QuarnObject(key, handle, true),
        SwiftCallbackInvocable(id) {}
  /// The callback table keeps every registered object until the process ends, so this runs
  /// only for an object whose registration failed.
  ~CallbackObject() override;

protected:
  using CallbackClosure<ClosureType>::closure_;

private:
  friend struct CallbackAccess;
};

}  // namespace detail

/// A callable without arguments that the core can run by the id of its core callback object.
///
/// Every callback object stays registered, and so alive and callable, until the process
/// ends, whether or not the application keeps a reference to it. The callable runs on
/// whichever thread the core fires it, with no lock of the library held.
///
/// `static std::shared_ptr<SwiftCallback> create(std::function<void()> closure)` asks the
/// core for a callback object and registers the new object under its id; an empty closure
/// stops the process ("Cannot store an empty callable"), and a move-only callable does not
/// compile (a std::function copies its callable; a VarMap stores one directly). The same holds
/// for the create() of SwiftCallback1, SwiftCallback2 and SwiftCallback3, with their closure
/// types.
class QUARN_API SwiftCallback final
    : public detail::CallbackObject<SwiftCallback, std::function<void()>> {
public:
  using CallbackObject::CallbackObject;

private:
  /// Runs the callable; the handle is not looked at.
  void invoke(CoreHandle argsHandle) override;
};

/// A callable taking one dynamic value, which arrives as <!-- kinds: all -->std::int64_t,
/// float, double, std::string or std::shared_ptr<QuarnObject><!-- /kinds -->. Fired without an
/// argument it prints "Warning: SwiftCallback1 invoked without argument" and does not run. Alive
/// until the process ends, like every callback object. Made with `create(std::function<void(Any)>
/// closure)`.
class QUARN_API SwiftCallback1 final
    : public detail::CallbackObject<SwiftCallback1, std::function<void(Any)>> {
public:
  using CallbackObject::CallbackObject;

private:
  void invoke(CoreHandle argsHandle) override;
};

/// A callable taking two dynamic values. Fired with a missing argument it does nothing;
/// fired through the one-argument path (fewer than two arguments from invokeNamedCallback)
/// it stops the process. Alive until the process ends, like every callback object. Made with
/// `create(std::function<void(Any, Any)> closure)`.
class QUARN_API SwiftCallback2 final
    : public detail::CallbackObject<SwiftCallback2, std::function<void(Any, Any)>> {
public:
  using CallbackObject::CallbackObject;

private:
  /// Fatal: "SwiftCallback2 requires invoke2arg, not invoke".
  void invoke(CoreHandle argsHandle) override;
  void invoke2arg(CoreHandle arg1Handle, CoreHandle arg2Handle) override;
};

/// A callable taking three dynamic values; as SwiftCallback2 otherwise. Made with
/// `create(std::function<void(Any, Any, Any)> closure)`.
class QUARN_API SwiftCallback3 final
    : public detail::CallbackObject<SwiftCallback3, std::function<void(Any, Any, Any)>> {
public:
  using CallbackObject::CallbackObject;

private:
  /// Fatal: "SwiftCallback3 requires invoke3arg, not invoke".
  void invoke(CoreHandle argsHandle) override;
  void invoke3arg(CoreHandle arg1Handle, CoreHandle arg2Handle, CoreHandle arg3Handle) override;
};

// Instantiated once, in the library.
extern template class detail::CallbackObject<SwiftCallback, std::function<void()>>;
extern template class detail::CallbackObject<SwiftCallback1, std::function<void(Any)>>;
extern template class detail::CallbackObject<SwiftCallback2, std::function<void(Any, Any)>>;
extern template class detail::CallbackObject<SwiftCallback3, std::function<void(Any, Any, Any)>>;

}  // namespace quarn
