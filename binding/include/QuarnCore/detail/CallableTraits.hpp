// SPDX-License-Identifier: MIT
#pragma once

// What the VarMap templates know of callables: the shapes a map stores and how a callable's
// shape is read from its call operator. Internal to the library's headers.

#include <QuarnCore/ObjectWrapper.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace quarn::detail {

template <class... T>
struct TypeList {};

template <class List>
struct FirstOf;
template <class P0, class... P>
struct FirstOf<TypeList<P0, P...>> {
  using type = P0;
};

/// The nine shapes of callable a VarMap stores, by parameter types with const and
/// references removed; in the order of AcceptedParameters.
enum class CallableShape {
  none,     // ()
  int64,    // (std::int64_t)
  float32,  // (float)
  float64,  // (double)
  string,   // (std::string)
  object,   // (std::shared_ptr<QuarnObject>)
  any1,     // (Any)
  any2,     // (Any, Any)
  any3,     // (Any, Any, Any)
  unsupported,
};

/// The parameter lists of the nine shapes, const and references removed. The one rule for
/// callables: compile-time shape detection and the run-time recognition of a std::function
/// inside an Any are both derived from this list.
using AcceptedParameters =
    TypeList<TypeList<>, TypeList<std::int64_t>, TypeList<float>, TypeList<double>,
             TypeList<std::string>, TypeList<std::shared_ptr<QuarnObject>>, TypeList<Any>,
             TypeList<Any, Any>, TypeList<Any, Any, Any>>;

template <class T, class... L>
constexpr std::size_t indexIn(TypeList<L...>) {
  std::size_t i = 0;
  // The void cast tells Clang's -Wcomma that the comma is meant.
  bool const found = ((std::is_same_v<T, L> ? true : (static_cast<void>(++i), false)) || ...);
  return found ? i : sizeof...(L);
}

template <class... P>
constexpr CallableShape shapeOf() {
  return static_cast<CallableShape>(indexIn<TypeList<Canonical<P>...>>(AcceptedParameters{}));
}

template <class R, class... P>
struct Signature {
  static constexpr bool known = true;
  using Result = R;
  using Params = TypeList<P...>;  // as declared
  static constexpr CallableShape shape = shapeOf<std::remove_cvref_t<P>...>();
};

template <class M>
struct MemberSignature {
  static constexpr bool known = false;
};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...)> : Signature<R, P...> {};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...) const> : Signature<R, P...> {};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...)&> : Signature<R, P...> {};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...) const&> : Signature<R, P...> {};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...) noexcept> : Signature<R, P...> {};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...) const noexcept> : Signature<R, P...> {};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...) & noexcept> : Signature<R, P...> {};
template <class C, class R, class... P>
struct MemberSignature<R (C::*)(P...) const & noexcept> : Signature<R, P...> {};

/// The signature of a function pointer or of a class with one non-template operator().
/// Generic lambdas and overloaded call operators have none.
template <class F, class = void>
struct CallSignature {
  static constexpr bool known = false;
};
template <class R, class... P>
struct CallSignature<R (*)(P...)> : Signature<R, P...> {};
template <class R, class... P>
struct CallSignature<R (*)(P...) noexcept> : Signature<R, P...> {};
template <class F>
struct CallSignature<F, std::void_t<decltype(&F::operator())>>
    : MemberSignature<decltype(&F::operator())> {};

struct CallOperatorProbe {
  void operator()() {}
};
template <class T>
struct WithCallOperatorProbe : T, CallOperatorProbe {};

/// Whether the class T declares some operator(), a template or overloads included: the name
/// is then ambiguous in a class that also inherits the probe's. (A final class cannot be
/// probed and counts as having none, as does every type that is no class.)
template <class T>
inline constexpr bool hasCallOperator = [] {
  if constexpr (!std::is_class_v<T> || std::is_final_v<T>) {
    return false;
  } else {
    return !requires { &WithCallOperatorProbe<T>::operator(); };
  }
}();

template <class T>
struct IsStdFunction : std::false_type {};
template <class R, class... P>
struct IsStdFunction<std::function<R(P...)>> : std::true_type {};

/// A null function pointer or an empty std::function; other callables always hold a body.
template <class F>
constexpr bool isEmptyCallable(const F& callable) noexcept {
  if constexpr (std::is_pointer_v<F> || IsStdFunction<F>::value) {
    return !callable;
  } else {
    return false;
  }
}

}  // namespace quarn::detail
