#pragma once

#include <QuarnCore/ObjectWrapper.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace quarn {

namespace detail {

class SwiftCallbackManager;
struct CallbackAccess;

/// Which of the four callback classes an invocable is; lets the manager route the two- and
/// three-argument paths without a dynamic_cast.
enum class CallbackKind : std::uint8_t { noArgument, oneArgument, twoArguments, threeArguments };

/// What the callback manager can run. Internal: only the manager calls invoke().
class QUARN_API SwiftCallbackInvocable {
public:
  SwiftCallbackInvocable(const SwiftCallbackInvocable&) = delete;
  SwiftCallbackInvocable& operator=(const SwiftCallbackInvocable&) = delete;

  /// Which callback class this is; fixed at construction.
  CallbackKind callbackKind() const noexcept { return kind_; }

protected:
  explicit SwiftCallbackInvocable(CallbackKind kind) noexcept : kind_(kind) {}
  // Objects are always owned by std::shared_ptr of their own class, never deleted through
  // this interface.
  ~SwiftCallbackInvocable() = default;

private:
  friend class SwiftCallbackManager;
  /// `argsHandle` may be null and stays the core's.
  virtual void invoke(CoreHandle argsHandle) = 0;

  CallbackKind const kind_;
};

/// The callable and the core's id of a callback object. A base listed before QuarnObject,
/// so that the callable outlives the release of the core handle when an object goes.
template <class Closure>
class QUARN_API CallbackState {
protected:
  CallbackState() = default;

  Closure closure_;
  std::uint64_t callbackId_ = 0;

private:
  friend struct CallbackAccess;
};

}  // namespace detail

/// A callable without arguments that the core can run by the id of its core callback object.
///
/// Every callback object stays registered, and so alive and callable, until the process
/// ends, whether or not the application keeps a reference to it. The callable runs on
/// whichever thread the core fires it, with no lock of the library held.
class QUARN_API SwiftCallback final : private detail::CallbackState<std::function<void()>>,
                                      public QuarnObject,
                                      public detail::SwiftCallbackInvocable {
public:
  using Closure = std::function<void()>;

  /// Asks the core for a callback object and registers the new object under its id. An
  /// empty closure stops the process ("Cannot store an empty callable").
  [[nodiscard]] static std::shared_ptr<SwiftCallback> create(Closure closure);

  /// Library only (the pass key): objects come from create().
  SwiftCallback(WrapperKey key, CoreHandle handle, bool owned = true) noexcept;
  /// The callback table keeps every registered object until the process ends, so this runs
  /// only for an object whose registration failed.
  ~SwiftCallback() override;

private:
  friend class detail::SwiftCallbackManager;
  friend struct detail::CallbackAccess;
  /// Runs the callable; the handle is not looked at.
  void invoke(CoreHandle argsHandle) override;
};

/// A callable taking one dynamic value, which arrives as std::int64_t, float, double,
/// std::string or std::shared_ptr<QuarnObject>. Fired without an argument it prints
/// "Warning: SwiftCallback1 invoked without argument" and does not run. Alive until the
/// process ends, like every callback object.
class QUARN_API SwiftCallback1 final : private detail::CallbackState<std::function<void(Any)>>,
                                       public QuarnObject,
                                       public detail::SwiftCallbackInvocable {
public:
  using Closure = std::function<void(Any)>;

  /// Asks the core for a callback object and registers the new object under its id. An
  /// empty closure stops the process ("Cannot store an empty callable").
  [[nodiscard]] static std::shared_ptr<SwiftCallback1> create(Closure closure);

  /// Library only (the pass key): objects come from create().
  SwiftCallback1(WrapperKey key, CoreHandle handle, bool owned = true) noexcept;
  /// As ~SwiftCallback().
  ~SwiftCallback1() override;

private:
  friend class detail::SwiftCallbackManager;
  friend struct detail::CallbackAccess;
  void invoke(CoreHandle argsHandle) override;
};

/// A callable taking two dynamic values. Fired with a missing argument it does nothing;
/// fired through the one-argument path (fewer than two arguments from invokeNamedCallback)
/// it stops the process. Alive until the process ends, like every callback object.
class QUARN_API SwiftCallback2 final : private detail::CallbackState<std::function<void(Any, Any)>>,
                                       public QuarnObject,
                                       public detail::SwiftCallbackInvocable {
public:
  using Closure = std::function<void(Any, Any)>;

  /// Asks the core for a callback object and registers the new object under its id. An
  /// empty closure stops the process ("Cannot store an empty callable").
  [[nodiscard]] static std::shared_ptr<SwiftCallback2> create(Closure closure);

  /// Library only (the pass key): objects come from create().
  SwiftCallback2(WrapperKey key, CoreHandle handle, bool owned = true) noexcept;
  /// As ~SwiftCallback().
  ~SwiftCallback2() override;

private:
  friend class detail::SwiftCallbackManager;
  friend struct detail::CallbackAccess;
  /// Fatal: "SwiftCallback2 requires invoke2arg, not invoke".
  void invoke(CoreHandle argsHandle) override;
  void invoke2arg(CoreHandle arg1Handle, CoreHandle arg2Handle);
};

/// A callable taking three dynamic values; as SwiftCallback2 otherwise.
class QUARN_API SwiftCallback3 final
    : private detail::CallbackState<std::function<void(Any, Any, Any)>>,
      public QuarnObject,
      public detail::SwiftCallbackInvocable {
public:
  using Closure = std::function<void(Any, Any, Any)>;

  /// Asks the core for a callback object and registers the new object under its id. An
  /// empty closure stops the process ("Cannot store an empty callable").
  [[nodiscard]] static std::shared_ptr<SwiftCallback3> create(Closure closure);

  /// Library only (the pass key): objects come from create().
  SwiftCallback3(WrapperKey key, CoreHandle handle, bool owned = true) noexcept;
  /// As ~SwiftCallback().
  ~SwiftCallback3() override;

private:
  friend class detail::SwiftCallbackManager;
  friend struct detail::CallbackAccess;
  /// Fatal: "SwiftCallback3 requires invoke3arg, not invoke".
  void invoke(CoreHandle argsHandle) override;
  void invoke3arg(CoreHandle arg1Handle, CoreHandle arg2Handle, CoreHandle arg3Handle);
};

}  // namespace quarn
