// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// The callback classes: callables that the core runs by the id of their callback object.

#include <QuarnCore/Export.hpp>
#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/detail/CallbackBase.hpp>

#include <functional>

namespace quarn {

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

/// A callable taking one dynamic value, which arrives as std::int64_t, float, double,
/// std::string or std::shared_ptr<QuarnObject>. Fired without an argument it prints
/// "Warning: SwiftCallback1 invoked without argument" and does not run. Alive until the
/// process ends, like every callback object. Made with
/// `create(std::function<void(Any)> closure)`.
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
