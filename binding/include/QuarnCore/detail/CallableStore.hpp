// SPDX-License-Identifier: MIT
#pragma once

// Storing a callable in a map: its shape, read at compile time, picks the callback class, and
// a typed callable gets an adapter that checks the decoded kind.

#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/detail/CallableTraits.hpp>
#include <QuarnCore/detail/ValueEncoding.hpp>
#include <QuarnCore/detail/ValueKinds.hpp>

#include <quarn_core.h>

#include <any>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn::detail {

template <class Params>
struct TakesOtherInteger : std::false_type {};
template <class P>
struct TakesOtherInteger<TypeList<P>>
    : std::bool_constant<std::is_integral_v<std::remove_cvref_t<P>> &&
                         !isInt64Spelling<std::remove_cvref_t<P>>> {};

template <CallableShape shape>
struct CallbackClassFor {
  using type = SwiftCallback1;  // also the typed one-argument shapes, through an adapter
};
template <>
struct CallbackClassFor<CallableShape::none> {
  using type = SwiftCallback;
};
template <>
struct CallbackClassFor<CallableShape::any2> {
  using type = SwiftCallback2;
};
template <>
struct CallbackClassFor<CallableShape::any3> {
  using type = SwiftCallback3;
};

// The callable itself when it takes the Any values as they come; else a forwarding lambda
// (for parameters such as Any&).
template <class Closure, class F, class... P>
Closure passAny(F callable, TypeList<P...>) {
  if constexpr (std::is_invocable_v<F&, std::remove_cvref_t<P>...>) {
    return Closure(std::move(callable));
  } else {
    return Closure([callable = std::move(callable)](std::remove_cvref_t<P>... args) mutable {
      callable(std::forward<P>(args)...);
    });
  }
}

// Runs the callable with a decoded value of exactly its type, converting nothing; a value of
// another kind gives one warning line instead.
template <class T, class Param, class F>
SwiftCallback1::Closure adapt(F callable) {
  // Any&&: the decoded value is used where it is, not moved into a parameter of its own.
  return [callable = std::move(callable)](Any&& value) mutable {
    using Decoded = Canonical<T>;
    if (Decoded* typed = std::any_cast<Decoded>(&value)) {
      if constexpr (std::is_same_v<Decoded, T>) {
        callable(std::forward<Param>(*typed));
      } else {
        T same = *typed;  // another spelling of the same 64-bit kind
        callable(std::forward<Param>(same));
      }
      return;
    }
    constexpr const char* expected = std::is_same_v<Decoded, std::int64_t> ? "int64"
                                     : std::is_same_v<T, float>            ? "float"
                                     : std::is_same_v<T, double>           ? "double"
                                     : std::is_same_v<T, std::string>      ? "string"
                                                                           : "QuarnObject";
    adapterMismatch(expected, value);
  };
}

// A new callback object for the callable. The manager's table keeps it alive, so the caller
// may use its handle after the wrapper here is gone.
template <class Signature, class F>
CoreHandle makeCallback(F&& callable) {
  using Fn = std::decay_t<F>;
  using Params = typename Signature::Params;
  constexpr CallableShape shape = Signature::shape;
  using Class = typename CallbackClassFor<shape>::type;
  using Closure = typename Class::Closure;
  if constexpr (shape == CallableShape::none) {
    return Class::create(Closure(std::forward<F>(callable)))->cppHandle();
  } else if constexpr (shape == CallableShape::any1 || shape == CallableShape::any2 ||
                       shape == CallableShape::any3) {
    return Class::create(passAny<Closure>(Fn(std::forward<F>(callable)), Params{}))->cppHandle();
  } else {
    using Param = typename FirstOf<Params>::type;  // as declared
    return Class::create(adapt<std::remove_cvref_t<Param>, Param>(Fn(std::forward<F>(callable))))
        ->cppHandle();
  }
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
                  "integer: take std::int64_t (adapters convert nothing, so a 32-bit, narrower "
                  "or unsigned integer, bool or a character parameter never receives a value)");
  }
  static_assert(Signature::shape != CallableShape::unsupported,
                "A callable stored in a VarMap must take nothing; or one std::int64_t, float, "
                "double, std::string, std::shared_ptr<QuarnObject> or Any; or two or three Any "
                "(const and references allowed)");
  static_assert(std::is_copy_constructible_v<Fn>,
                "A callable stored in a VarMap must be copy-constructible");
  if constexpr (std::is_void_v<typename Signature::Result> &&
                Signature::shape != CallableShape::unsupported &&
                std::is_copy_constructible_v<Fn>) {
    if (isEmptyCallable(callable)) {
      refuseEmptyCallable();
    }
    quarn_varmap_set(map, key, makeCallback<Signature>(std::forward<F>(callable)));
  }
}

}  // namespace quarn::detail
