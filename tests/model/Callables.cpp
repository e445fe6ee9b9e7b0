// SPDX-License-Identifier: MIT
// The shapes of callable, each stored in several spellings, and the pooled callback
// objects.
#include "Interpreter.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace quarn::model {

namespace {

// The row a typed shape takes, after `none`; none for the others.
std::optional<std::size_t> rowOf(Shape shape) {
  auto const index = static_cast<std::size_t>(shape);
  // Row numbers run one behind shape numbers because Shape starts with `none`. With the five rows
  // of kKindNames, float64 is 3 and gives row 2, while any1 is 6, past the last row, and gives
  // nullopt.
  if (index == 0 || index > kKindNames.size()) return std::nullopt;
  return index - 1;
}

}  // namespace

// The names are built on the first call and kept in a static array, so the returned pointer stays
// valid after the call. The array is indexed by the shape's own number, which must therefore be a
// real enumerator: there is no range check.
const char* nameOf(Shape shape) {
  static const std::array<std::string, shapeCount> kNames = [] {
    std::array<std::string, shapeCount> names{"()"};
    for (std::size_t row = 0; row < kKindNames.size(); ++row) {
      names[row + 1] = std::string("(") + kKindNames[row] + ")";
    }
    // The Any shapes follow the typed ones, so with five kinds these are slots 6, 7 and 8.
    // Counting from kKindNames.size() keeps them in step with the enum when a kind is added.
    names[kKindNames.size() + 1] = "(Any)";
    names[kKindNames.size() + 2] = "(Any, Any)";
    names[kKindNames.size() + 3] = "(Any, Any, Any)";
    return names;
  }();
  return kNames[static_cast<std::size_t>(shape)].c_str();
}

// The adapter's name for the kind it takes, as in its warning line.
const char* adapterKind(Shape shape) {
  auto const row = rowOf(shape);
  // A shape without a row, `none` as well as the Any shapes, falls back to the object kind's name.
  return row ? kKindNames[*row] : detail::ObjectKind::kName;
}

// Casting a row to Value::Kind works because the header asserts that both follow the order of
// detail::ValueKinds: Shape::text is 4, its row is 3, and Value::Kind::text is 3. Shapes without a
// row accept every kind.
bool adapterAccepts(Shape shape, Value::Kind kind) {
  auto const row = rowOf(shape);
  return !row || kind == static_cast<Value::Kind>(*row);
}

const char* kindWord(const Value& value) {
  auto const row = static_cast<std::size_t>(value.kind);
  // Value::Kind::unexpected equals the number of rows, so it fails the range test and is shown
  // with the object kind's name instead of reading past the array.
  return row < kKindNames.size() ? kKindNames[row] : detail::ObjectKind::kName;
}

namespace {

// Function pointers carry no state: each shape's pointer logs a fixed token.
constexpr std::int64_t pointerToken(Shape shape) { return -1 - static_cast<std::int64_t>(shape); }

// Left undefined so that a shape without a specialization stops the build when storeCallable is
// instantiated for it. A specialization supplies the two std::function types, the two lambda
// makers and `pointer`, all of which storeCallable uses.
template <Shape S>
struct Spellings;

template <>
struct Spellings<Shape::none> {
  using Function = std::function<void()>;
  using RefFunction = Function;
  static auto lambda(std::int64_t t) {
    return [t] { record(t, {}); };
  }
  static auto refLambda(std::int64_t t) {
    // In C++17 and later noexcept is part of the call operator's type, so this spelling has a
    // different signature from the plain lambda.
    return [t]() noexcept { record(t, {}); };
  }
  // A plain function has no capture to hold a token, so its runs log the one derived from the
  // shape: -1 here, down to -9 for any3.
  static void pointer() { record(pointerToken(Shape::none), {}); }
};

template <>
struct Spellings<Shape::int64> {
  using Function = std::function<void(std::int64_t)>;
  using RefFunction = Function;
  static auto lambda(std::int64_t t) {
    return [t](std::int64_t v) { record(t, {ofInt(v)}); };
  }
  static auto refLambda(std::int64_t t) {
    return [t](const std::int64_t& v) { record(t, {ofInt(v)}); };
  }
  static void pointer(std::int64_t v) { record(pointerToken(Shape::int64), {ofInt(v)}); }
};

template <>
struct Spellings<Shape::float32> {
  using Function = std::function<void(float)>;
  using RefFunction = Function;
  static auto lambda(std::int64_t t) {
    return [t](float v) { record(t, {ofFloat(v)}); };
  }
  static auto refLambda(std::int64_t t) {
    // mutable makes the call operator non-const, so the stored copy has to be callable as a
    // non-const object.
    return [t](const float& v) mutable { record(t, {ofFloat(v)}); };
  }
  static void pointer(float v) { record(pointerToken(Shape::float32), {ofFloat(v)}); }
};

template <>
struct Spellings<Shape::float64> {
  using Function = std::function<void(double)>;
  using RefFunction = Function;
  static auto lambda(std::int64_t t) {
    return [t](double v) { record(t, {ofDouble(v)}); };
  }
  static auto refLambda(std::int64_t t) {
    return [t](const double& v) noexcept { record(t, {ofDouble(v)}); };
  }
  static void pointer(double v) { record(pointerToken(Shape::float64), {ofDouble(v)}); }
};

// From here on Function takes its parameters by value and RefFunction by const reference, so they
// are two distinct types. For the numeric shapes they are the same type.
template <>
struct Spellings<Shape::text> {
  using Function = std::function<void(std::string)>;
  using RefFunction = std::function<void(const std::string&)>;
  static auto lambda(std::int64_t t) {
    return [t](std::string v) { record(t, {ofText(std::move(v))}); };
  }
  static auto refLambda(std::int64_t t) {
    return [t](const std::string& v) { record(t, {ofText(v)}); };
  }
  static void pointer(std::string v) { record(pointerToken(Shape::text), {ofText(std::move(v))}); }
};

template <>
struct Spellings<Shape::object> {
  using Function = std::function<void(std::shared_ptr<QuarnObject>)>;
  using RefFunction = std::function<void(const std::shared_ptr<QuarnObject>&)>;
  static auto lambda(std::int64_t t) {
    return [t](std::shared_ptr<QuarnObject> v) { record(t, {ofWrapper(v)}); };
  }
  static auto refLambda(std::int64_t t) {
    return [t](const std::shared_ptr<QuarnObject>& v) { record(t, {ofWrapper(v)}); };
  }
  static void pointer(std::shared_ptr<QuarnObject> v) {
    record(pointerToken(Shape::object), {ofWrapper(v)});
  }
};

template <>
struct Spellings<Shape::any1> {
  using Function = std::function<void(Any)>;
  using RefFunction = std::function<void(const Any&)>;
  static auto lambda(std::int64_t t) {
    return [t](Any a) { record(t, {valueOf(a)}); };
  }
  static auto refLambda(std::int64_t t) {
    return [t](const Any& a) mutable { record(t, {valueOf(a)}); };
  }
  static void pointer(Any a) { record(pointerToken(Shape::any1), {valueOf(a)}); }
};

template <>
struct Spellings<Shape::any2> {
  using Function = std::function<void(Any, Any)>;
  using RefFunction = std::function<void(const Any&, const Any&)>;
  static auto lambda(std::int64_t t) {
    return [t](Any a, Any b) { record(t, {valueOf(a), valueOf(b)}); };
  }
  static auto refLambda(std::int64_t t) {
    return [t](const Any& a, const Any& b) { record(t, {valueOf(a), valueOf(b)}); };
  }
  static void pointer(Any a, Any b) { record(pointerToken(Shape::any2), {valueOf(a), valueOf(b)}); }
};

template <>
struct Spellings<Shape::any3> {
  using Function = std::function<void(Any, Any, Any)>;
  using RefFunction = std::function<void(const Any&, const Any&, const Any&)>;
  static auto lambda(std::int64_t t) {
    return [t](Any a, Any b, Any c) { record(t, {valueOf(a), valueOf(b), valueOf(c)}); };
  }
  static auto refLambda(std::int64_t t) {
    return [t](const Any& a, const Any& b, const Any& c) mutable {
      record(t, {valueOf(a), valueOf(b), valueOf(c)});
    };
  }
  static void pointer(Any a, Any b, Any c) {
    record(pointerToken(Shape::any3), {valueOf(a), valueOf(b), valueOf(c)});
  }
};

// The shape's plain lambda, then a throw; the parameters are the shape's, taken from its
// function pointer.
template <Shape S, class... P>
auto throwing(std::int64_t token, void (*)(P...)) {
  // P is deduced from the unnamed function pointer, which is never called. `inner` is const inside
  // this non-mutable lambda, so it has to be the plain lambda: a mutable refLambda could not be
  // called here.
  return [token, inner = Spellings<S>::lambda(token)](P... args) {
    inner(std::move(args)...);
    // The inner lambda has already logged the call, so a throwing run still leaves its record, and
    // the exception carries the same token.
    throw Thrown{token};
  };
}

// Stores one callable under the key and returns the token its runs will log. withKey picks the
// key's type and `form` the callable's spelling, so the body is compiled for each pairing of the
// two.
template <Shape S>
std::int64_t storeCallable(VarMap& map, const std::string& key, std::uint32_t keyForm,
                           std::uint32_t form, std::int64_t token) {
  using Sp = Spellings<S>;
  // For const char* and std::string_view, `k` only points into `key`; for the string form it is a
  // copy. Either way it is used only within this call.
  withKey(key, keyForm, [&](auto k) {
    switch (form) {
      case 0: map.set(k, Sp::lambda(token)); break;
      case 1: map.set(k, Sp::refLambda(token)); break;
      case 2: map.set(k, typename Sp::Function(Sp::lambda(token))); break;
      // The std::function is boxed in an Any before it reaches the map, whereas form 2 passes it
      // directly. Form 5 boxes the by-reference signature.
      case 3: map.set(k, Any(typename Sp::Function(Sp::lambda(token)))); break;
      case 4: map[k] = Sp::lambda(token); break;
      case 5: map.set(k, Any(typename Sp::RefFunction(Sp::refLambda(token)))); break;
      case 6: map.set(k, &Sp::pointer); break;
      // Form 7 is the throwing one, and larger values land here too. throwsWhenRun is true for 7
      // alone, so callers must keep `form` below callableForms.
      default: map.set(k, throwing<S>(token, &Sp::pointer)); break;
    }
  });
  // A function pointer ignores the token passed in, so the caller gets the one it really logs:
  // form 6 with Shape::text returns -5. Form 7 names the pointer only for its parameter types and
  // logs the caller's token.
  return form == 6 ? pointerToken(S) : token;
}

}  // namespace

std::int64_t storeCallableOfShape(Shape shape, VarMap& map, const std::string& key,
                                  std::uint32_t keyForm, std::uint32_t form, std::int64_t token) {
  // Turns the run-time shape into a template argument. With no default label, compilers that check
  // enum switches can point out a shape that has no case.
  switch (shape) {
    case Shape::none: return storeCallable<Shape::none>(map, key, keyForm, form, token);
    case Shape::int64: return storeCallable<Shape::int64>(map, key, keyForm, form, token);
    case Shape::float32: return storeCallable<Shape::float32>(map, key, keyForm, form, token);
    case Shape::float64: return storeCallable<Shape::float64>(map, key, keyForm, form, token);
    case Shape::text: return storeCallable<Shape::text>(map, key, keyForm, form, token);
    case Shape::object: return storeCallable<Shape::object>(map, key, keyForm, form, token);
    case Shape::any1: return storeCallable<Shape::any1>(map, key, keyForm, form, token);
    case Shape::any2: return storeCallable<Shape::any2>(map, key, keyForm, form, token);
    case Shape::any3: return storeCallable<Shape::any3>(map, key, keyForm, form, token);
  }
  // Reached only for a value that is no enumerator; nothing has been stored then.
  return token;
}

// Each callback logs poolToken plus its number of parameters. State::fixtureStored computes the
// same tokens from the fixture index, so the two must change together: fixture 8 is `two`, and 8 -
// 6 gives poolToken + 2.
Pool::Pool()
    : none(SwiftCallback::create([] { record(poolToken, {}); })),
      one(SwiftCallback1::create([](Any a) { record(poolToken + 1, {valueOf(a)}); })),
      two(SwiftCallback2::create([](Any a, Any b) {
        record(poolToken + 2, {valueOf(a), valueOf(b)});
      })),
      three(SwiftCallback3::create([](Any a, Any b, Any c) {
        record(poolToken + 3, {valueOf(a), valueOf(b), valueOf(c)});
      })) {}

const Pool& pool() {
  // Made on the first call and never deleted, so no destructor releases the callbacks at exit and
  // the returned reference stays valid while other statics are destroyed.
  static const Pool* const instance = new Pool();  // as long-lived as the objects themselves
  return *instance;
}

}  // namespace quarn::model
