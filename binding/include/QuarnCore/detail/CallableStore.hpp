// SPDX-License-Identifier: MIT
#pragma once

// Storing a callable in a map: its shape, read at compile time, picks how the callback object
// runs it, and a typed callable is run only with a decoded value of its kind.

#include <QuarnCore/detail/CallableTraits.hpp>
#include <QuarnCore/detail/CallbackBase.hpp>
#include <QuarnCore/detail/ValueKinds.hpp>

#include <quarn_core.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn::detail {

template <class Params>
struct TakesOtherInteger : std::false_type {};
template <class P>
struct TakesOtherInteger<TypeList<P>> : std::bool_constant<isOtherInteger<std::remove_cvref_t<P>>> {
};

/// The callback object a map makes for a callable of known type: the core's callback object,
/// its id and the callable in one block, one virtual table pointer, and the behaviour of the
/// callback class of its shape (SwiftCallback, SwiftCallback1, 2 or 3; a typed callable
/// behaves as a SwiftCallback1 whose adapter checks the decoded kind). It owns the callable
/// inline, as an adapter holding a shared reference to it would keep it; like every callback
/// object it stays registered, and so alive, until the process ends.
template <CallableShape shape, class F, class Params>
class StoredCallback;

template <CallableShape shape, class F, class... P>
class StoredCallback<shape, F, TypeList<P...>> final : public SwiftCallbackInvocable {
public:
  template <class G>
  StoredCallback(CoreCallback core, G&& callable)
      : SwiftCallbackInvocable(core.id), handle_(core.handle),
        callable_(std::forward<G>(callable)) {}
  StoredCallback(const StoredCallback&) = delete;
  StoredCallback& operator=(const StoredCallback&) = delete;
  /// Runs only for an object whose registration failed: the table keeps every other one.
  ~StoredCallback() override { quarn_handle_release(handle_); }

  CoreHandle handle() const noexcept { return handle_; }

private:
  static constexpr bool kTyped = shape == CallableShape::typed;
  // A typed callable's parameter type, const and references removed.
  using Value = std::remove_cvref_t<typename FirstOf<TypeList<P..., void>>::type>;

  void invoke(CoreHandle argsHandle) override {
    if constexpr (shape == CallableShape::none) {
      callable_();
    } else if constexpr (shape == CallableShape::any2 || shape == CallableShape::any3) {
      refuseOneArgumentPath(shape == CallableShape::any2 ? 2 : 3);
    } else if constexpr (kTyped) {
      if (argsHandle == nullptr) {
        warnInvokedWithoutArgument();
        return;
      }
      runTyped(argsHandle);
    } else {
      runDecoded([this](auto&&... values) { this->run(values...); }, argsHandle);
    }
  }
  void invoke2arg(CoreHandle arg1Handle, CoreHandle arg2Handle) override {
    if constexpr (shape == CallableShape::any2) {
      runDecoded([this](auto&&... values) { this->run(values...); }, arg1Handle, arg2Handle);
    }
  }
  void invoke3arg(CoreHandle arg1Handle, CoreHandle arg2Handle, CoreHandle arg3Handle) override {
    if constexpr (shape == CallableShape::any3) {
      runDecoded([this](auto&&... values) { this->run(values...); }, arg1Handle, arg2Handle,
                 arg3Handle);
    }
  }

  // The decoded values as each parameter is declared: an Any parameter takes the value
  // itself, Any& and const Any& refer to it.
  template <class... V>
  void run(V&... values) {
    callable_(static_cast<P&&>(values)...);
  }

  // The value if it decodes as exactly the parameter's kind, converting nothing; a value of
  // another kind gives one warning line instead. A number is read as that kind alone (the
  // same decode order, without an Any); a string or an object as a callable taking Any would
  // receive it.
  void runTyped(CoreHandle argsHandle) {
    using Decoded = Canonical<Value>;
    if constexpr (std::is_arithmetic_v<Decoded>) {
      Decoded value{};
      if (readAs<KindOf<Decoded>>(argsHandle, value)) {
        runWith(value);
        return;
      }
      mismatch(decodeValue(argsHandle));
    } else {
      std::any value = decodeValue(argsHandle);
      if (Decoded* typed = std::any_cast<Decoded>(&value)) {
        runWith(*typed);
        return;
      }
      mismatch(value);
    }
  }
  template <class Decoded>
  void runWith(Decoded& value) {
    using Param = typename FirstOf<TypeList<P...>>::type;
    if constexpr (std::is_same_v<Decoded, Value>) {
      callable_(static_cast<Param&&>(value));
    } else {
      Value same = value;  // another spelling of the same 64-bit kind
      callable_(static_cast<Param&&>(same));
    }
  }
  static void mismatch(const std::any& value) {
    adapterMismatch(KindOf<Canonical<Value>>::kName, value);
  }

  CoreHandle const handle_;  // the object's own reference to its core callback object [C1]
  F callable_;
};

// Gives back the core's reference [C1] if the object that is to own it is never made.
struct ReleaseUnlessOwned {
  CoreHandle handle;
  explicit ReleaseUnlessOwned(CoreHandle made) noexcept : handle(made) {}
  ReleaseUnlessOwned(const ReleaseUnlessOwned&) = delete;
  ReleaseUnlessOwned& operator=(const ReleaseUnlessOwned&) = delete;
  ~ReleaseUnlessOwned() {
    if (handle != nullptr) {
      quarn_handle_release(handle);
    }
  }
};

// A new callback object for the callable, registered; the manager's table owns it, so its
// handle stays valid for the map to take its own reference.
template <class Signature, class F>
CoreHandle makeCallback(F&& callable) {
  using Object = StoredCallback<Signature::kShape, std::decay_t<F>, typename Signature::Params>;
  CoreCallback const core = newCoreCallback();
  ReleaseUnlessOwned pending{core.handle};
  auto object = std::make_unique<Object>(core, std::forward<F>(callable));
  pending.handle = nullptr;
  registerForLife(*object);  // on failure the object goes, and its reference with it
  return object.release()->handle();
}

/// Stores `callable` under `key` as a new callback object; the shape is checked at compile
/// time, an empty callable at run time (fatal).
template <class F>
void storeCallable(CoreHandle map, const char* key, F&& callable) {
  using Fn = std::decay_t<F>;
  using Signature = CallSignature<Fn>;
  static_assert(std::is_void_v<typename Signature::Result>,
                "A callable stored in a VarMap must return void");
  if constexpr (TakesOtherInteger<typename Signature::Params>::value) {
    static_assert(alwaysFalse<Fn>,
                  "A callable stored in a VarMap that takes an integer takes the 64-bit signed "
                  "integer: take std::int64_t (adapters convert nothing, so a "
                  /* kinds: refused */ "32-bit, narrower or unsigned integer, bool or a "
                  "character" /* /kinds */ " parameter never receives a value)");
  }
  static_assert(Signature::kShape != CallableShape::unsupported,
                "A callable stored in a VarMap must take nothing; or one " /* kinds: all */
                "std::int64_t, float, double, std::string, std::shared_ptr<QuarnObject>"
                /* /kinds */ " or Any; or two or three Any (const and references allowed)");
  // The callback object keeps the one callable it is given and never copies it, so a
  // move-only one is stored when it is moved in.
  static_assert(std::is_constructible_v<Fn, F&&>,
                "A move-only callable is stored by moving it in: write std::move(callable); the "
                "map keeps that one object and never copies it");
  if constexpr (std::is_void_v<typename Signature::Result> &&
                Signature::kShape != CallableShape::unsupported &&
                std::is_constructible_v<Fn, F&&>) {
    if (isEmptyCallable(callable)) {
      refuseEmptyCallable();
    }
    // The map takes a reference of its own [C19]; the manager's table keeps the object's.
    storeHandle(map, key, makeCallback<Signature>(std::forward<F>(callable)));
  }
}

}  // namespace quarn::detail
