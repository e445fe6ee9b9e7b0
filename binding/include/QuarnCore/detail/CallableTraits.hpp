// SPDX-License-Identifier: MIT
#pragma once

// What the VarMap templates know of callables: the shapes a map stores and how a callable's
// shape is read from its call operator. Internal to the library's headers.

#include <QuarnCore/detail/ValueKinds.hpp>

#include <any>
#include <cstddef>
#include <functional>
#include <type_traits>

namespace quarn::detail {

template <class List>
struct FirstOf;
template <class P0, class... P>
struct FirstOf<TypeList<P0, P...>> {
  using type = P0;
};

template <class... Typed>
using ParametersWith =
    TypeList<TypeList<>, Typed..., TypeList<std::any>, TypeList<std::any, std::any>,
             TypeList<std::any, std::any, std::any>>;
template <class... K>
auto acceptedParameters(TypeList<K...>) -> ParametersWith<TypeList<typename K::Type>...>;

/// The parameter lists of the shapes a VarMap stores, const and references removed: none,
/// one of each value kind's type, or one, two or three Any. The one rule for callables:
/// compile-time shape detection and the run-time recognition of a std::function inside an
/// Any are both derived from this list, and its typed part from the value kinds.
using AcceptedParameters = decltype(acceptedParameters(ValueKinds{}));

/// How a callable of an accepted shape is run: with nothing; with one value of its
/// parameter's kind; with one, two or three Any.
enum class CallableShape { none, typed, any1, any2, any3, unsupported };

template <class T, class... L>
constexpr std::size_t indexIn(TypeList<L...>) {
  std::size_t i = 0;
  // The void cast tells Clang's -Wcomma that the comma is meant.
  bool const found = ((std::is_same_v<T, L> ? true : (static_cast<void>(++i), false)) || ...);
  return found ? i : sizeof...(L);
}

template <class... K>
constexpr std::size_t countOf(TypeList<K...>) {
  return sizeof...(K);
}

template <class... P>
constexpr CallableShape shapeOf() {
  constexpr std::size_t kTyped = countOf(ValueKinds{});
  constexpr std::size_t kIndex = indexIn<TypeList<Canonical<P>...>>(AcceptedParameters{});
  if constexpr (kIndex == 0) {
    return CallableShape::none;
  } else if constexpr (kIndex <= kTyped) {
    return CallableShape::typed;
  } else if constexpr (kIndex == kTyped + 1) {
    return CallableShape::any1;
  } else if constexpr (kIndex == kTyped + 2) {
    return CallableShape::any2;
  } else if constexpr (kIndex == kTyped + 3) {
    return CallableShape::any3;
  } else {
    return CallableShape::unsupported;
  }
}

template <class R, class... P>
struct Signature {
  static constexpr bool kKnown = true;
  using Result = R;
  using Params = TypeList<P...>;  // as declared
  static constexpr CallableShape kShape = shapeOf<std::remove_cvref_t<P>...>();
};

template <class M>
struct MemberSignature {
  static constexpr bool kKnown = false;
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
  static constexpr bool kKnown = false;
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
