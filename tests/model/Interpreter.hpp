// SPDX-License-Identifier: MIT
#pragma once

// What the model's sources share: values as callables receive them, the shapes of callable,
// the plain model of a map, and the interpreter's state. The interpreter's members are
// defined by role: choices in Choices.cpp, stores in Stores.cpp, reads and walks in
// Reads.cpp, invocation in Invoke.cpp, checking and the step itself in Runner.cpp.

#include "VarMapModel.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarn::model {

inline std::string cutAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// ---------------------------------------------------------------------------------------------
// What callables receive (Values.cpp)

// A value as a callable received it, or as the model expects it.
struct Value {
  enum class Kind : std::uint8_t { int64, float32, float64, text, object, unexpected };
  Kind kind = Kind::unexpected;
  std::int64_t integer = 0;
  std::uint32_t floatBits = 0;
  std::uint64_t doubleBits = 0;
  std::string text;             // text; object: the wrapper class; unexpected: the type
  std::string typeName;         // object: the core's type name
  CoreHandle handle = nullptr;  // object

  bool operator==(const Value&) const = default;
};

std::string describe(const Value& value);
Value ofInt(std::int64_t v);
Value ofFloat(float v);
Value ofDouble(double v);
Value ofText(std::string v);
Value ofObject(CoreHandle handle, std::string typeName, std::string className);
std::string classOf(const QuarnObject& object);
Value ofWrapper(const std::shared_ptr<QuarnObject>& object);
Value valueOf(const Any& any);

struct Received {
  std::int64_t token = 0;
  std::vector<Value> args;
  bool operator==(const Received&) const = default;
};

std::string describe(const std::vector<Received>& calls);

// The running interpreter's log. The model runs on one thread, and the core runs callables
// on the invoking thread.
extern std::vector<Received>* activeLog;

void record(std::int64_t token, std::vector<Value> args);

// ---------------------------------------------------------------------------------------------
// The shapes of callable, each in several spellings (Callables.cpp)

enum class Shape : std::uint8_t { none, int64, float32, float64, text, object, any1, any2, any3 };
inline constexpr std::size_t shapeCount = detail::countOf(detail::AcceptedParameters{});
static_assert(shapeCount == static_cast<std::size_t>(Shape::any3) + 1,
              "the model's shapes are the library's: none, one per kind, one to three Any");

const char* nameOf(Shape shape);
// The adapter's name for the kind it takes, as in its warning line.
const char* adapterKind(Shape shape);
bool adapterAccepts(Shape shape, Value::Kind kind);
const char* kindWord(const Value& value);

// A key as text for the core: as const char* (the std::string's own buffer), as
// std::string_view (every byte, NULs included) or as const std::string&.
template <class F>
decltype(auto) withKey(const std::string& key, std::uint32_t form, F&& f) {
  switch (form % 3) {
    case 0: return f(key.c_str());
    case 1: return f(std::string_view(key));
    default: return f(key);
  }
}

// What a throwing callable throws after it has logged its call.
struct Thrown {
  std::int64_t token;
};

inline constexpr std::uint32_t callableForms = 8;

inline constexpr bool throwsWhenRun(std::uint32_t form) { return form == 7; }

/// Stores a fresh callable of `shape` in spelling `form`; the token its runs log.
std::int64_t storeCallableOfShape(Shape shape, VarMap& map, const std::string& key,
                                  std::uint32_t keyForm, std::uint32_t form, std::int64_t token);

// Callback objects made once per process, stored as objects and passed as arguments. Their
// callables log fixed tokens.
inline constexpr std::int64_t poolToken = 1'000'000'000;

struct Pool {
  Pool();
  std::shared_ptr<SwiftCallback> none;
  std::shared_ptr<SwiftCallback1> one;
  std::shared_ptr<SwiftCallback2> two;
  std::shared_ptr<SwiftCallback3> three;
};

const Pool& pool();

// ---------------------------------------------------------------------------------------------
// The model

struct Stored {
  enum class Kind : std::uint8_t { object, int64, float32, float64, text, callback };
  Kind kind = Kind::object;
  std::int64_t integer = 0;
  std::uint32_t floatBits = 0;
  std::uint64_t doubleBits = 0;
  std::string text;
  std::string typeName;
  std::string className;  // object: the class the registry makes of it when decoded
  Shape shape = Shape::none;
  std::int64_t token = 0;
  bool throws = false;  // a callable that throws Thrown{token} once it has run
  // The core handle of the value: known from the start for objects, learned at the first
  // read otherwise. Shared by the copies a clone or an entry copy makes, which hold the same
  // core value. (Our core hands back the same handle for the same object.)
  std::shared_ptr<CoreHandle> handle = std::make_shared<CoreHandle>(nullptr);
};

struct ModelMap {
  std::vector<std::pair<std::string, Stored>> entries;  // in the core's order

  const Stored* find(const std::string& key) const {
    for (const auto& entry : entries)
      if (entry.first == key) return &entry.second;
    return nullptr;
  }
  void set(const std::string& key, Stored value) {
    for (auto& entry : entries) {
      if (entry.first == key) {
        entry.second = std::move(value);  // a replaced value keeps its key's place
        return;
      }
    }
    entries.emplace_back(key, std::move(value));
  }
  void remove(const std::string& key) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->first == key) {
        entries.erase(it);
        return;
      }
    }
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> keys;
    for (const auto& entry : entries) keys.push_back(entry.first);
    return keys;
  }
};

// What decoding makes of a stored value passed back as an argument.
Value decoded(const Stored& stored, CoreHandle handle);

// Warning lines go to standard output; a run sends them to a file and compares them with the
// model's after every step. One file for the process, emptied for each run: the fuzz target
// makes a run per input.
class StdoutCapture {
public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  /// What was written since the last call.
  std::string take();

private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  off_t offset_ = 0;
};

inline constexpr std::size_t mapSlots = 4;

// ---------------------------------------------------------------------------------------------
// The kinds: the rows of detail::ValueKinds, in its order. Value::Kind, Shape and Stored::Kind
// have a member for each row; the build stops here when the table has a row the model does
// not cover or lists them in another order, so that a new kind is modelled before the model
// can pass.

template <class Row>
struct ModelKind;  // no definition: a row the model does not cover
template <Value::Kind V, Shape S>
struct ModelKindIs {
  static constexpr Value::Kind kValue = V;
  static constexpr Shape kShape = S;
};
template <>
struct ModelKind<detail::Int64Kind> : ModelKindIs<Value::Kind::int64, Shape::int64> {};
template <>
struct ModelKind<detail::Float32Kind> : ModelKindIs<Value::Kind::float32, Shape::float32> {};
template <>
struct ModelKind<detail::Float64Kind> : ModelKindIs<Value::Kind::float64, Shape::float64> {};
template <>
struct ModelKind<detail::TextKind> : ModelKindIs<Value::Kind::text, Shape::text> {};
template <>
struct ModelKind<detail::ObjectKind> : ModelKindIs<Value::Kind::object, Shape::object> {};

template <class... Row>
constexpr bool modelsEveryRowInOrder(detail::TypeList<Row...>) {
  std::size_t i = 0;
  bool const inOrder =
      ((ModelKind<Row>::kValue == static_cast<Value::Kind>(i) &&
        ModelKind<Row>::kShape == static_cast<Shape>(i + 1) && (static_cast<void>(++i), true)) &&
       ...);
  return inOrder && i == static_cast<std::size_t>(Value::Kind::unexpected) &&
         i == static_cast<std::size_t>(Stored::Kind::callback);
}
static_assert(modelsEveryRowInOrder(detail::ValueKinds{}),
              "the model's kinds are the rows of detail::ValueKinds, in its order");

// The rows' names, as the adapters' warning lines show them.
template <class... Row>
constexpr std::array<const char*, sizeof...(Row)> namesOf(detail::TypeList<Row...>) {
  return {Row::kName...};
}
inline constexpr auto kKindNames = namesOf(detail::ValueKinds{});

// A value of each row's type, then the other spellings an argument is passed as.
template <class Rows, class... Other>
struct TypedOfRows;
template <class... Row, class... Other>
struct TypedOfRows<detail::TypeList<Row...>, Other...> {
  using type = std::variant<typename Row::Type..., Other...>;
};
template <class Rows, class... Other>
using TypedOf = typename TypedOfRows<Rows, Other...>::type;

// ---------------------------------------------------------------------------------------------
// The interpreter

// One argument of an invocation, with what the callable should receive.
struct Arg {
  // Typed: passed as its own type when it is the first argument of a typed call.
  using Typed = TypedOf<detail::ValueKinds, const char*, std::string_view, std::shared_ptr<vec3>,
                        std::shared_ptr<const vec4>, std::shared_ptr<mat4>, std::shared_ptr<Timer>,
                        std::shared_ptr<VarMap>, std::shared_ptr<SwiftCallback1>>;
  Any any;
  Typed typed;
  Value expected;
  std::string text;  // keeps the bytes of const char* and std::string_view forms alive
  std::string shown;
  // Set when passed as `map[key]` (only as the first argument of a typed call).
  std::size_t referenceSlot = mapSlots;
  std::string referenceKey;
};

struct Runner::State {
  explicit State(Limits l);
  ~State();

  Limits limits;
  std::int64_t baseline = 0;
  Figures figures;
  std::string operation;
  std::vector<Received> log;
  StdoutCapture capture;

  std::shared_ptr<vec3> v3a, v3b;
  std::shared_ptr<vec4> v4;
  std::shared_ptr<mat4> m4;
  std::shared_ptr<Timer> timer;
  std::shared_ptr<VarMap> aux;  // never holds a map under test, so no cycle can form
  std::array<std::shared_ptr<VarMap>, mapSlots> maps;
  std::array<ModelMap, mapSlots> models;
  std::int64_t nextToken = 1;
  std::size_t freshCallables = 0;

  // Per step
  Source* source = nullptr;
  std::string expectedOutput;
  std::vector<Received> expectedCalls;
  std::vector<std::size_t> touched;
  std::string failure;

  // --- choices (Choices.cpp) ---
  std::uint32_t pick(std::uint32_t n) { return source->below(n); }

  std::size_t slot() { return pick(mapSlots); }

  // The key as the operation passes it, and as the core sees it.
  struct Key {
    std::string bytes;
    std::string effective;
    std::uint32_t form;
  };
  Key key(std::size_t slotIndex);

  std::int64_t integer();
  float number32();
  double number64();
  std::string string();

  // Wrappers of each class, and the pooled callback objects.
  static constexpr std::uint32_t fixtureCount = 10;

  template <class F>
  void withFixture(std::uint32_t index, F&& f) {
    switch (index) {
      case 0: f(v3a); break;
      case 1: f(v3b); break;
      case 2: f(v4); break;
      case 3: f(m4); break;
      case 4: f(timer); break;
      case 5: f(aux); break;
      case 6: f(pool().none); break;
      case 7: f(pool().one); break;
      case 8: f(pool().two); break;
      default: f(pool().three); break;
    }
  }

  Stored fixtureStored(std::uint32_t index);

  // One argument of an invocation (Choices.cpp).
  void argument(Arg& arg, bool mayBeReference, std::uint32_t kind);

  // --- comparison (Runner.cpp) ---
  void fail(std::string what) {
    if (failure.empty()) failure = std::move(what);
  }

  void checkRead(const Any& got, const Stored* expected, const std::string& where);
  void compareMaps();

  // --- operations ---
  void count(const char* name) {
    ++figures.operations[name];
    operation = name;
  }

  void describeKey(std::size_t s, const Key& k) {
    operation += " map " + std::to_string(s) + " key " + escaped(k.bytes) + " (form " +
                 std::to_string(k.form) + ")";
  }

  // Stores.cpp
  void storeObject();
  void storeValue();
  void storeCallableOp();
  void storeEmpty();
  void copyEntry();
  void clear();
  void clone();
  void replaceMap();

  // Reads.cpp
  void read();
  void contains();
  void inspect();
  void checkWalk(const std::vector<VarMapEntry>& walked, const std::vector<std::string>& keys,
                 std::size_t s, const std::string& what);
  void iterate();
  void iterateWhileMutating();

  // Invoke.cpp
  void invoke();

  // --- a step (Runner.cpp) ---
  std::optional<std::string> step(Source& from);
  std::optional<std::string> finish();
};

}  // namespace quarn::model
