/*
 * Drives several VarMap objects and a plain in-memory model of them through the same chosen
 * operations and reports the first difference. A Source supplies the choices. State::step picks a
 * weighted operation, which acts on the real map, updates the model and notes the calls and
 * warning lines it expects; step then compares standard output, the call log and the maps'
 * contents. The test callables append what they receive to the log behind activeLog, so one State
 * can be live at a time. finish() must come last: it drops the maps and checks the number of live
 * core objects.
 */
#include "VarMapModel.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>

namespace quarn::model {

// ---------------------------------------------------------------------------------------------
// Sources

std::uint32_t RandomSource::below(std::uint32_t n) {
  // The distribution includes both ends, hence n - 1. n must be at least 1: with 0 the upper bound
  // would wrap round to 4294967295.
  return static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_));
}

// Lengths come in classes out of 100 draws: 8 are empty, 62 have 1 to 8 bytes, 20 have 60 to 68, 7
// have 100 to 299 and 3 have 1000 to 4999. Short texts dominate so that keys repeat.
std::string RandomSource::text() {
  std::uint32_t const lengthClass = below(100);
  std::size_t length = 0;
  if (lengthClass < 8) {
    length = 0;
  } else if (lengthClass < 70) {
    length = 1 + below(8);
  } else if (lengthClass < 90) {
    length = 60 + below(9);  // around the binding's 64-byte stack buffer
  } else if (lengthClass < 97) {
    length = 100 + below(200);
  } else {
    length = 1000 + below(4000);
  }
  std::string text;
  // One byte more than asked for, because the two-byte case below can start at length - 1 and
  // overshoot by one.
  text.reserve(length + 1);
  while (text.size() < length) {
    switch (below(16)) {
      case 0: text.push_back('\0'); break;
      case 1: text.push_back('\xff'); break;                       // never valid UTF-8
      case 2: text.push_back('\xc3'); break;                       // a lead byte, often cut short
      case 3: text.push_back('\x80'); break;                       // a stray continuation byte
      case 4: text.append("\xc3\xa9"); break;                      // valid two-byte sequence
      default: text.push_back(static_cast<char>('a' + below(4)));  // small alphabet: keys meet
    }
  }
  return text;
}

// Takes one byte for n up to 256 and two for a larger n, high byte first: with n = 1000 the bytes
// 01 2c give 300. Results above 65535 cannot occur, and n must not be 0 because of the modulo.
std::uint32_t ByteSource::below(std::uint32_t n) {
  std::uint32_t value = byte();
  if (n > 256) {
    value = (value << 8) | byte();
  }
  return value % n;
}

// The first byte ends up highest, whatever the host's byte order: 01 02 03 04 gives 0x01020304.
// The same input thus means the same number on each platform.
std::uint32_t ByteSource::bits32() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = (value << 8) | byte();
  }
  return value;
}

std::string ByteSource::text() {
  std::uint8_t const head = byte();
  if (head < 240) {  // up to 63 bytes taken from the input as they are
    std::string text;
    // The loop also ends when the input runs out, so the text can be shorter than the head asked
    // for. A head of 130 asks for 130 % 64 = 2 bytes.
    for (std::size_t length = head % 64; length > 0 && !exhausted(); --length) {
      text.push_back(static_cast<char>(byte()));
    }
    return text;
  }
  // Long texts without long inputs: 60 to 5010 copies of the next byte.
  std::size_t const length = 60 + static_cast<std::size_t>(head - 240) * 330;
  return std::string(length, static_cast<char>(byte()));
}

// Makes arbitrary bytes printable for failure messages. Quotes and backslashes are escaped as hex
// too, so an escape in the output cannot be mistaken for text that was there: a"b is shown as
// "a\x22b". At most 48 bytes are shown, and a longer text gets its full length appended.
std::string escaped(const std::string& bytes) {
  std::string out = "\"";
  std::size_t const shown = std::min<std::size_t>(bytes.size(), 48);
  for (std::size_t i = 0; i < shown; ++i) {
    // Without the cast to unsigned char, a byte such as 0xff could become negative where char is
    // signed, and "%02x" would then print ffffffff and be cut off by the buffer.
    auto const c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  out += "\"";
  if (shown < bytes.size()) {
    out += "... (" + std::to_string(bytes.size()) + " bytes)";
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// What callables receive

std::string cutAtNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// A value as a callable received it, or as the model expects it.
struct Value {
  // unexpected is the default kind, so a Value given nothing but a text describes something that
  // does not belong to the other kinds.
  enum class Kind : std::uint8_t { int64, float32, float64, text, object, unexpected };
  Kind kind = Kind::unexpected;
  std::int64_t integer = 0;
  std::uint32_t floatBits = 0;
  std::uint64_t doubleBits = 0;
  std::string text;             // text; object: the wrapper class; unexpected: the type
  std::string typeName;         // object: the core's type name
  CoreHandle handle = nullptr;  // object

  // Compares all the members, including those the kind does not use. The factory functions below
  // therefore leave unused members at their defaults; filling one on one side only would make
  // equal values differ. For objects the handle counts as well, so an equal object of the same
  // class is not a match.
  bool operator==(const Value&) const = default;
};

// Used in failure messages only; equality is decided by Value's own comparison. The bits are shown
// next to the number because two values that differ in the last bits can print alike.
std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::int64: return "int64 " + std::to_string(value.integer);
    case Value::Kind::float32: {
      std::ostringstream out;
      out << "float " << std::bit_cast<float>(value.floatBits) << " (bits " << std::hex
          << value.floatBits << ")";
      return out.str();
    }
    case Value::Kind::float64: {
      std::ostringstream out;
      out << "double " << std::bit_cast<double>(value.doubleBits) << " (bits " << std::hex
          << value.doubleBits << ")";
      return out.str();
    }
    case Value::Kind::text: return "string " + escaped(value.text);
    case Value::Kind::object: {
      std::ostringstream out;
      out << value.text << " of " << value.typeName << " at " << static_cast<void*>(value.handle);
      return out.str();
    }
    case Value::Kind::unexpected: return "unexpected type " + value.text;
  }
  return "?";
}

Value ofInt(std::int64_t v) {
  Value value;
  value.kind = Value::Kind::int64;
  value.integer = v;
  return value;
}
Value ofFloat(float v) {
  Value value;
  value.kind = Value::Kind::float32;
  // The bits are what gets compared, so an argument must arrive unchanged to the last bit: -0.0f
  // is not accepted for 0.0f, and a NaN matches when its payload is the same.
  value.floatBits = std::bit_cast<std::uint32_t>(v);
  return value;
}
Value ofDouble(double v) {
  Value value;
  value.kind = Value::Kind::float64;
  value.doubleBits = std::bit_cast<std::uint64_t>(v);
  return value;
}
Value ofText(std::string v) {
  Value value;
  value.kind = Value::Kind::text;
  value.text = std::move(v);
  return value;
}
// An object's class goes into text and the core's type name into typeName. The two are separate
// facts: a stored callback, for instance, is expected with the class "QuarnObject" but keeps its
// own type name.
Value ofObject(CoreHandle handle, std::string typeName, std::string className) {
  Value value;
  value.kind = Value::Kind::object;
  value.handle = handle;
  value.typeName = std::move(typeName);
  value.text = std::move(className);
  return value;
}

std::string classOf(const QuarnObject& object) {
  // The comparison is with exact classes, not bases. A wrapper of the wrong class thus shows up as
  // a difference even when it derives from the right one.
  const std::type_info& type = typeid(object);
  if (type == typeid(QuarnObject)) return "QuarnObject";
  if (type == typeid(VarMap)) return "VarMap";
  if (type == typeid(vec3)) return "vec3";
  if (type == typeid(vec4)) return "vec4";
  if (type == typeid(mat4)) return "mat4";
  if (type == typeid(Timer)) return "Timer";
  return std::string("other class ") + type.name();
}

Value ofWrapper(const std::shared_ptr<QuarnObject>& object) {
  if (object == nullptr) {
    Value value;
    // The kind stays unexpected, so a null wrapper cannot equal an argument the model expects, and
    // the message says what came instead.
    value.text = "null std::shared_ptr<QuarnObject>";
    return value;
  }
  return ofObject(object->cppHandle(), object->typeName(), classOf(*object));
}

// Turns an argument that came as Any into the same form as one that came typed, so that one model
// entry serves both. any_cast with a pointer gives null on a mismatch, which lets the exact types
// be tried in turn without exceptions.
Value valueOf(const Any& any) {
  if (auto* p = std::any_cast<std::int64_t>(&any)) return ofInt(*p);
  if (auto* p = std::any_cast<float>(&any)) return ofFloat(*p);
  if (auto* p = std::any_cast<double>(&any)) return ofDouble(*p);
  if (auto* p = std::any_cast<std::string>(&any)) return ofText(*p);
  if (auto* p = std::any_cast<std::shared_ptr<QuarnObject>>(&any)) return ofWrapper(*p);
  Value value;
  // An empty Any is told apart from one with a foreign type, since the type() of an empty Any is
  // just void and its name would not say much.
  value.text = any.has_value() ? any.type().name() : "empty Any";
  return value;
}

struct Received {
  std::int64_t token = 0;
  std::vector<Value> args;
  // Lets step() compare the whole log with the expected calls in one go: which callable ran, in
  // what order, how often and with what arguments.
  bool operator==(const Received&) const = default;
};

std::string describe(const std::vector<Received>& calls) {
  // Spelled out because an empty list would leave a hole in the message, as in "callables received
  // , expected ...".
  if (calls.empty()) return "no call";
  std::string out;
  for (const Received& call : calls) {
    out += "[callable " + std::to_string(call.token) + " with";
    for (const Value& arg : call.args) out += " (" + describe(arg) + ")";
    out += "]";
  }
  return out;
}

// The running interpreter's log. The model runs on one thread, and the core runs callables
// on the invoking thread.
std::vector<Received>* activeLog = nullptr;

void record(std::int64_t token, std::vector<Value> args) {
  // The log is a member of the live State. With no State the call is forgotten rather than written
  // through a dangling pointer, which is why ~State resets activeLog.
  if (activeLog != nullptr) activeLog->push_back(Received{token, std::move(args)});
}

// ---------------------------------------------------------------------------------------------
// The nine shapes of callable, each in several spellings

enum class Shape : std::uint8_t { none, int64, float32, float64, text, object, any1, any2, any3 };
// Must equal the number of Shape's enumerators. It sizes the table in nameOf and bounds the draw
// that storeCallableOp casts to a Shape.
constexpr std::size_t shapeCount = 9;

const char* nameOf(Shape shape) {
  constexpr std::array<const char*, shapeCount> names{"()",       "(int64)",    "(float)",
                                                      "(double)", "(string)",   "(QuarnObject)",
                                                      "(Any)",    "(Any, Any)", "(Any, Any, Any)"};
  // Indexed by the enumerator's value, so the names above must stay in the enum's order.
  return names[static_cast<std::size_t>(shape)];
}

// The adapter's name for the kind it takes, as in its warning line.
const char* adapterKind(Shape shape) {
  // The words are part of the warning line that invoke() expects on standard output, so they must
  // match it byte for byte. The default serves Shape::object; shapes without a typed adapter do
  // not get here, because adapterAccepts turns nothing down for them.
  switch (shape) {
    case Shape::int64: return "int64";
    case Shape::float32: return "float";
    case Shape::float64: return "double";
    case Shape::text: return "string";
    default: return "QuarnObject";
  }
}

// Kinds must agree exactly: no conversion is expected between the number kinds. An int64 passed to
// a callable taking double is refused, with a warning line instead of a call.
bool adapterAccepts(Shape shape, Value::Kind kind) {
  switch (shape) {
    case Shape::int64: return kind == Value::Kind::int64;
    case Shape::float32: return kind == Value::Kind::float32;
    case Shape::float64: return kind == Value::Kind::float64;
    case Shape::text: return kind == Value::Kind::text;
    case Shape::object: return kind == Value::Kind::object;
    default: return true;
  }
}

// The second half of the same warning line: what the argument was. Together with adapterKind this
// gives, for example, "callable taking float was given int64; not run".
const char* kindWord(const Value& value) {
  switch (value.kind) {
    case Value::Kind::int64: return "int64";
    case Value::Kind::float32: return "float";
    case Value::Kind::float64: return "double";
    case Value::Kind::text: return "string";
    default: return "QuarnObject";
  }
}

// Function pointers carry no state: each shape's pointer logs a fixed token.
constexpr std::int64_t pointerToken(Shape shape) { return -1 - static_cast<std::int64_t>(shape); }

// Declared without a definition, so a Shape that lacks a specialization below fails to compile. A
// specialization offers two std::function types, a by-value lambda, a second lambda that differs
// in its signature where it can, and a plain function.
template <Shape S>
struct Spellings;

template <>
struct Spellings<Shape::none> {
  using Function = std::function<void()>;
  using RefFunction = Function;
  static auto lambda(std::int64_t t) {
    return [t] { record(t, {}); };
  }
  // The second lambdas vary between const references, noexcept and mutable. These change the type
  // of the call operator, so a binding that deduces a callable's parameters from that type has to
  // cope with each of them.
  static auto refLambda(std::int64_t t) {
    return [t]() noexcept { record(t, {}); };
  }
  // A plain function has no capture to hold a token in, so it logs the fixed one for its shape,
  // and calls through it cannot be told apart by entry.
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

template <>
struct Spellings<Shape::text> {
  using Function = std::function<void(std::string)>;
  using RefFunction = std::function<void(const std::string&)>;
  static auto lambda(std::int64_t t) {
    return [t](std::string v) { record(t, {ofText(std::move(v))}); };
  }
  // The reference form receives the caller's string and copies it for the log, since it may not
  // move from a const reference; the by-value form owns its string and can move it.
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
  // Paired with RefFunction, whose parameter is a const reference to the shared_ptr, so that both
  // ways of taking an object are stored.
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
    // mutable makes the call operator non-const, so whatever stores this lambda must call it
    // through a non-const object.
    return [t](const Any& a, const Any& b, const Any& c) mutable {
      record(t, {valueOf(a), valueOf(b), valueOf(c)});
    };
  }
  static void pointer(Any a, Any b, Any c) {
    record(pointerToken(Shape::any3), {valueOf(a), valueOf(b), valueOf(c)});
  }
};

// A key as text for the core: as const char* (the std::string's own buffer), as
// std::string_view (every byte, NULs included) or as const std::string&.
template <class F>
decltype(auto) withKey(const std::string& key, std::uint32_t form, F&& f) {
  // Each form borrows from key, which must outlive the call to f. c_str() ends at the first NUL,
  // while the other two carry all the bytes. The return type is deduced from all the branches, so
  // f must return one and the same type for each form of key.
  switch (form % 3) {
    case 0: return f(key.c_str());
    case 1: return f(std::string_view(key));
    default: return f(key);
  }
}

// What a throwing callable throws after it has logged its call.
struct Thrown {
  // Identifies the callable that threw, so invoke() can tell the expected exception from that of
  // another callable.
  std::int64_t token;
};

// The shape's plain lambda, then a throw; the parameters are the shape's, taken from its
// function pointer.
template <Shape S, class... P>
auto throwing(std::int64_t token, void (*)(P...)) {
  // The inner lambda logs first and the throw comes after it, so a throwing callable still leaves
  // its entry in the log. The function pointer parameter has no name because it serves just to
  // deduce P; it is not called.
  return [token, inner = Spellings<S>::lambda(token)](P... args) {
    inner(std::move(args)...);
    throw Thrown{token};
  };
}

// Must match the switch in storeCallable, where form 7 is the default branch. Form 6 (the function
// pointer) and form 7 (the throwing one) are also singled out by number below.
constexpr std::uint32_t callableForms = 8;

template <Shape S>
std::int64_t storeCallable(VarMap& map, const std::string& key, std::uint32_t keyForm,
                           std::uint32_t form, std::int64_t token) {
  using Sp = Spellings<S>;
  // Stores the same behaviour through different overloads: a bare lambda, a std::function, one
  // wrapped in Any, an assignment through map[k], a function pointer. The model keeps one kind of
  // entry for all of them, so a difference between the overloads shows up as a failure.
  withKey(key, keyForm, [&](auto k) {
    switch (form) {
      case 0: map.set(k, Sp::lambda(token)); break;
      case 1: map.set(k, Sp::refLambda(token)); break;
      case 2: map.set(k, typename Sp::Function(Sp::lambda(token))); break;
      case 3: map.set(k, Any(typename Sp::Function(Sp::lambda(token)))); break;
      case 4: map[k] = Sp::lambda(token); break;
      case 5: map.set(k, Any(typename Sp::RefFunction(Sp::refLambda(token)))); break;
      case 6: map.set(k, &Sp::pointer); break;
      default: map.set(k, throwing<S>(token, &Sp::pointer)); break;
    }
  });
  // The caller must record the token that will really be logged. Form 6 ignores the token passed
  // in: for Shape::int64, whose value is 1, the result is -2.
  return form == 6 ? pointerToken(S) : token;
}

constexpr bool throwsWhenRun(std::uint32_t form) { return form == 7; }

std::int64_t storeCallableOfShape(Shape shape, VarMap& map, const std::string& key,
                                  std::uint32_t keyForm, std::uint32_t form, std::int64_t token) {
  // Turns the shape drawn at run time into a template argument, as the lambda types differ by
  // shape. A new Shape needs a case here, or nothing is stored for it.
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
  return token;
}

// Callback objects made once per process, stored as objects and passed as arguments. Their
// callables log fixed tokens.
constexpr std::int64_t poolToken = 1'000'000'000;

// The callables take Any in each position because the pool stands for the callback classes
// themselves, not for typed adapters. The last digit of a logged token tells the arity: poolToken
// + 2 came from two.
struct Pool {
  std::shared_ptr<SwiftCallback> none = SwiftCallback::create([] { record(poolToken, {}); });
  std::shared_ptr<SwiftCallback1> one =
      SwiftCallback1::create([](Any a) { record(poolToken + 1, {valueOf(a)}); });
  std::shared_ptr<SwiftCallback2> two = SwiftCallback2::create([](Any a, Any b) {
    record(poolToken + 2, {valueOf(a), valueOf(b)});
  });
  std::shared_ptr<SwiftCallback3> three = SwiftCallback3::create([](Any a, Any b, Any c) {
    record(poolToken + 3, {valueOf(a), valueOf(b), valueOf(c)});
  });
};

const Pool& pool() {
  static const Pool* const instance = new Pool();  // as long-lived as the objects themselves
  return *instance;
}

// ---------------------------------------------------------------------------------------------
// The model

struct Stored {
  // A callback is a kind of its own because invoke() must know which entries can run. When passed
  // as an argument it is treated as an object.
  enum class Kind : std::uint8_t { object, int64, float32, float64, text, callback };
  Kind kind = Kind::object;
  std::int64_t integer = 0;
  std::uint32_t floatBits = 0;
  std::uint64_t doubleBits = 0;
  std::string text;
  std::string typeName;
  std::string className;  // object: the class the registry makes of it when decoded
  // Used for callbacks alone, together with token and throws. It decides in invoke() whether a
  // given number and kind of arguments leads to a call, a warning or nothing.
  Shape shape = Shape::none;
  std::int64_t token = 0;
  bool throws = false;  // a callable that throws Thrown{token} once it has run
  // The core handle of the value: known from the start for objects, learned at the first
  // read otherwise. Shared by the copies a clone or an entry copy makes, which hold the same
  // core value. (Our core hands back the same handle for the same object.)
  std::shared_ptr<CoreHandle> handle = std::make_shared<CoreHandle>(nullptr);
};

// A vector searched from the front rather than a std::map, because the order of the keys is part
// of what gets compared. Keys are unique, as set() looks for an existing one first, and they hold
// no NUL because callers pass the cut key.
struct ModelMap {
  std::vector<std::pair<std::string, Stored>> entries;  // in the core's order

  // The pointer leads into entries and is good until the map is next changed. Null means the key
  // is absent, which checkRead takes as "expect no value".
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
    // A new key goes to the end. With a and b stored, setting a again keeps the order a, b, but
    // removing a and then setting it gives b, a.
    entries.emplace_back(key, std::move(value));
  }
  // Erasing keeps the others in order; an absent key is ignored.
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
Value decoded(const Stored& stored, CoreHandle handle) {
  // Unlike a read, which is expected to give a plain QuarnObject for each kind, an argument is
  // expected as a native number or string, or as a wrapper of the registered class. Hence
  // className is used here and not in checkRead.
  switch (stored.kind) {
    case Stored::Kind::int64: return ofInt(stored.integer);
    case Stored::Kind::float32: return ofFloat(std::bit_cast<float>(stored.floatBits));
    case Stored::Kind::float64: return ofDouble(std::bit_cast<double>(stored.doubleBits));
    case Stored::Kind::text: return ofText(stored.text);
    case Stored::Kind::object: return ofObject(handle, stored.typeName, stored.className);
    case Stored::Kind::callback: return ofObject(handle, stored.typeName, "QuarnObject");
  }
  return Value();
}

// Warning lines go to standard output; a run sends them to a file and compares them with the
// model's after every step. One file for the process, emptied for each run: the fuzz target
// makes a run per input.
class StdoutCapture {
public:
  StdoutCapture() {
    // Created at the first capture and left open for the process. If tmpfile() fails the pointer
    // stays null and the capture stays off.
    static std::FILE* const shared = std::tmpfile();
    file_ = shared;
    // Text already buffered belongs to the real standard output. Without this flush it would land
    // in the file and be taken for output of the first step.
    std::fflush(stdout);
    // Standard output will share the file's offset: back to the start of an empty file.
    if (file_ != nullptr && ::ftruncate(::fileno(file_), 0) == 0 &&
        ::lseek(::fileno(file_), 0, SEEK_SET) == 0) {
      // Kept for the destructor to restore. A negative value also marks the capture as inactive,
      // which take() and the destructor test.
      saved_ = ::dup(STDOUT_FILENO);
      if (saved_ >= 0) ::dup2(::fileno(file_), STDOUT_FILENO);
    }
  }
  ~StdoutCapture() {
    // Must come before the descriptor is switched back, or text still buffered from the run would
    // appear on the real standard output.
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  /// What was written since the last call.
  std::string take() {
    // The C library may still hold the last lines in its buffer, and pread sees just what has
    // reached the file.
    std::fflush(stdout);
    std::string out;
    if (saved_ < 0) return out;
    char buffer[4096];
    for (;;) {
      // Reading at an explicit position leaves the file offset alone. Standard output shares that
      // offset through dup2, so a read() or a seek here would move the place where the next line
      // is written.
      ssize_t const n = ::pread(::fileno(file_), buffer, sizeof buffer, offset_);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      // Remembered between calls, so the next take() starts after the bytes returned now and a
      // warning is attributed to one step.
      offset_ += n;
    }
    return out;
  }

private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
  off_t offset_ = 0;
};

constexpr std::size_t mapSlots = 4;

// Keys that make trouble, besides the texts a source makes up and the keys already stored.
const std::vector<std::string>& keyPool() {
  // The lengths 63, 64 and 65 sit on both sides of the buffer's limit once the NUL is counted.
  // Pairs such as "a" and "a\0b", or "" and "\0z", are different byte strings that must reach the
  // same entry.
  static const std::vector<std::string> keys{
      "",
      "a",
      "b",
      "ab",
      std::string("a\0b", 3),  // the core sees "a"
      std::string("\0z", 2),   // the core sees ""
      "\xff\xfe",
      "\xc3\xa9",
      "\xc3",
      std::string(63, 'k'),  // the longest key the binding copies on its stack, with the NUL
      std::string(64, 'k'),
      std::string(65, 'k'),
      std::string(5000, 'L'),
      "key with spaces",
  };
  return keys;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The interpreter

struct Runner::State {
  // The order matters. The pool is made first so that its objects are part of the baseline, while
  // the fixtures and maps are made after it and must be gone again in finish().
  explicit State(Limits l) : limits(l) {
    pool();  // made once, before the baseline, because it lives on
    baseline = quarn_debug_live_object_count();
    v3a = vec3::create(1.0f, 2.0f, 3.0f);
    // Values that a conversion or a print would easily lose: a negative zero, a number below the
    // smallest normal float, and infinity.
    v3b = vec3::create(-0.0f, 1e-40f, std::numeric_limits<float>::infinity());
    v4 = vec4::create(1.0f, 0.5f, 0.25f, -1.0f);
    m4 = mat4::translation(7.0f, 8.0f, 9.0f);
    timer = Timer::create();
    aux = VarMap::create();
    aux->set("inner", std::int64_t{1});
    for (auto& map : maps) map = VarMap::create();
    // Set at the end, when log and the fixtures exist. A second State would redirect the calls to
    // itself, so a run must be over before the next one starts.
    activeLog = &log;
  }
  // The log is destroyed right after this body, and callables can outlive the State, so the
  // pointer must be cleared first.
  ~State() { activeLog = nullptr; }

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
  // Runs parallel to maps: models[s] describes maps[s]. An operation that changes one must change
  // the other in the same step.
  std::array<ModelMap, mapSlots> models;
  std::int64_t nextToken = 1;
  std::size_t freshCallables = 0;

  // Per step
  Source* source = nullptr;
  std::string expectedOutput;
  std::vector<Received> expectedCalls;
  // The slots changed in this step. Duplicates do no harm, as compareMaps just looks a slot up in
  // it.
  std::vector<std::size_t> touched;
  std::string failure;

  // --- choices ---
  std::uint32_t pick(std::uint32_t n) { return source->below(n); }

  std::size_t slot() { return pick(mapSlots); }

  // The key as the operation passes it, and as the core sees it.
  struct Key {
    std::string bytes;
    std::string effective;
    std::uint32_t form;
  };
  // Of eight draws, two make up a new text, three take a troublesome key from the pool and three
  // aim at a key already stored, so lookups often hit. For an empty map the pool takes over the
  // last three.
  Key key(std::size_t slotIndex) {
    Key k;
    std::uint32_t const choice = pick(8);
    const ModelMap& model = models[slotIndex];
    if (choice < 2) {
      k.bytes = source->text();
    } else if (choice < 5 || model.entries.empty()) {
      k.bytes = keyPool()[pick(static_cast<std::uint32_t>(keyPool().size()))];
    } else {
      k.bytes = model.entries[pick(static_cast<std::uint32_t>(model.entries.size()))].first;
      // The stored key has no NUL, so cutting at the first one gives it back: "ab" becomes
      // "ab\0tail" in bytes and stays "ab" in effective. The real map is given bytes, the model
      // effective.
      if (pick(4) == 0) k.bytes += std::string("\0tail", 5);  // the core must not see this
    }
    k.effective = cutAtNul(k.bytes);
    k.form = pick(3);
    return k;
  }

  // All results fit in 32 bits. This must stay so: checkRead decodes into a std::int32_t, and
  // argument() narrows the value before encoding it.
  std::int64_t integer() {
    switch (pick(6)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return -1;
      case 3: return std::numeric_limits<std::int32_t>::min();
      case 4: return std::numeric_limits<std::int32_t>::max();
      default: return static_cast<std::int32_t>(source->bits32());
    }
  }
  float number32() {
    switch (pick(7)) {
      case 0: return 0.0f;
      case 1: return -0.0f;
      case 2: return 1.5f;
      case 3: return std::numeric_limits<float>::quiet_NaN();
      case 4: return -std::numeric_limits<float>::infinity();
      case 5: return std::numeric_limits<float>::denorm_min();
      // Arbitrary bits include NaNs with odd payloads. They can be checked because comparisons are
      // made on the bits.
      default: return std::bit_cast<float>(source->bits32());
    }
  }
  double number64() {
    switch (pick(6)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return 0.1;
      case 3: return std::numeric_limits<double>::quiet_NaN();
      case 4: return std::numeric_limits<double>::max();
      default: {
        // The high half is drawn in a statement of its own. Two draws within one expression would
        // have no fixed order, and the same input could then give different numbers with different
        // compilers.
        std::uint64_t const high = source->bits32();
        return std::bit_cast<double>(high << 32 | source->bits32());
      }
    }
  }
  std::string string() {
    if (pick(3) == 0) return keyPool()[pick(static_cast<std::uint32_t>(keyPool().size()))];
    return source->text();
  }

  // --- fixtures: wrappers of each class, and the pooled callback objects ---
  static constexpr std::uint32_t fixtureCount = 10;

  // The fixtures have different static types, so f must be a generic callable; it is instantiated
  // for each of them. Indices from 6 up are the callback objects, which fixtureStored and
  // storeCallableOp rely on.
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

  // Builds the model entry for a fixture. The handle is known here because the wrapper exists, so
  // even the first read is checked for giving back the same core object.
  Stored fixtureStored(std::uint32_t index) {
    Stored stored;
    withFixture(index, [&](const auto& object) {
      *stored.handle = object->cppHandle();
      stored.typeName = object->typeName();
      stored.className = classOf(*object);
    });
    static constexpr std::array<Shape, 4> pooledShapes{Shape::none, Shape::any1, Shape::any2,
                                                       Shape::any3};
    if (index >= 6) {
      stored.kind = Stored::Kind::callback;
      stored.shape = pooledShapes[index - 6];
      // Follows the tokens in Pool: index 8 gives shape any2 and token poolToken + 2, which the
      // two-argument callback logs.
      stored.token = poolToken + (index - 6);
    }
    return stored;
  }

  // --- comparison ---
  void fail(std::string what) {
    // Keeps the first message. Later ones in the same step are often mere consequences of it.
    if (failure.empty()) failure = std::move(what);
  }

  // Checks a value read from a map against its model entry, with null for "absent". It tests the
  // wrapper's class, then the type name, then the identity of the core object and last the
  // payload. On a wrong type name it stops, since decoding would add nothing.
  void checkRead(const Any& got, const Stored* expected, const std::string& where) {
    if (expected == nullptr) {
      if (got.has_value()) fail(where + ": expected no value, got one");
      return;
    }
    auto const* object = std::any_cast<std::shared_ptr<QuarnObject>>(&got);
    if (object == nullptr || *object == nullptr) {
      fail(where + ": expected a QuarnObject of " + expected->typeName + ", got " +
           (got.has_value() ? got.type().name() : "no value"));
      return;
    }
    if (std::string const name = classOf(**object); name != "QuarnObject") {
      fail(where + ": a read gave a " + name + ", not a plain QuarnObject");
    }
    std::string const typeName = (*object)->typeName();
    if (typeName != expected->typeName) {
      fail(where + ": type name " + typeName + ", expected " + expected->typeName);
      return;
    }
    CoreHandle const handle = (*object)->cppHandle();
    // Values the core made itself have no known handle until the first read, which records it
    // here; later reads must give the same one. The cell is shared with clones and copied entries,
    // so what is learned through one map binds the others too.
    if (*expected->handle == nullptr) {
      *expected->handle = handle;
    } else if (*expected->handle != handle) {
      fail(where + ": a different core value than the one stored");
    }
    std::int32_t i = 0;
    float f = 0;
    double d = 0;
    // For a float the int decoder must refuse the value, and for a double the float decoder must.
    // A value that had quietly changed its number type would otherwise pass.
    switch (expected->kind) {
      case Stored::Kind::int64:
        if (!(quarn_try_decode_int(handle, &i) & 1u) || i != expected->integer)
          fail(where + ": int " + std::to_string(i) + ", expected " +
               std::to_string(expected->integer));
        break;
      case Stored::Kind::float32:
        if ((quarn_try_decode_int(handle, &i) & 1u) || !(quarn_try_decode_float(handle, &f) & 1u) ||
            std::bit_cast<std::uint32_t>(f) != expected->floatBits)
          fail(where + ": float differs from the one stored");
        break;
      case Stored::Kind::float64:
        if ((quarn_try_decode_float(handle, &f) & 1u) ||
            !(quarn_try_decode_double(handle, &d) & 1u) ||
            std::bit_cast<std::uint64_t>(d) != expected->doubleBits)
          fail(where + ": double differs from the one stored");
        break;
      case Stored::Kind::text: {
        const char* text = quarn_try_decode_string(handle);
        // The null test comes first because the comparison reads text as a C string.
        if (text == nullptr || expected->text != text)
          fail(where + ": string " + (text ? escaped(text) : "none") + ", expected " +
               escaped(expected->text));
        break;
      }
      case Stored::Kind::object:
      case Stored::Kind::callback: break;
    }
  }

  // Every map's keys in order and count; for each touched map also contains and a read of
  // every key.
  void compareMaps() {
    // The keys and counts of all the slots are compared, touched or not. A change that leaks from
    // a clone into its original is therefore noticed in the same step if it affects the keys.
    for (std::size_t s = 0; s < mapSlots; ++s) {
      const VarMap& map = *maps[s];
      const ModelMap& model = models[s];
      std::string const where = "map " + std::to_string(s);
      std::vector<std::string> const keys = map.keys();
      if (keys != model.keys()) {
        std::string got, want;
        for (const auto& k : keys) got += " " + escaped(k);
        for (const auto& k : model.keys()) want += " " + escaped(k);
        fail(where + ": keys [" + got + " ] expected [" + want + " ]");
        return;
      }
      if (map.count() != static_cast<std::int64_t>(model.entries.size()) ||
          map.isEmpty() != model.entries.empty()) {
        fail(where + ": count " + std::to_string(map.count()) + ", expected " +
             std::to_string(model.entries.size()));
        return;
      }
      // Reading each value is the costly part, so it is limited to touched slots. step() marks all
      // of them at every 64th step to catch changed values elsewhere.
      if (std::find(touched.begin(), touched.end(), s) == touched.end()) continue;
      for (const auto& [key, stored] : model.entries) {
        if (!map.contains(key)) fail(where + ": contains(" + escaped(key) + ") is false");
        checkRead(map.get(key), &stored, where + " [" + escaped(key) + "]");
      }
    }
  }

  // --- operations ---
  void count(const char* name) {
    // Overwrites operation, so it must be called before describeKey and the other additions, which
    // append to it.
    ++figures.operations[name];
    operation = name;
  }

  void describeKey(std::size_t s, const Key& k) {
    operation += " map " + std::to_string(s) + " key " + escaped(k.bytes) + " (form " +
                 std::to_string(k.form) + ")";
  }

  void storeObject() {
    std::size_t const s = slot();
    Key const k = key(s);
    std::uint32_t const index = pick(fixtureCount);
    std::uint32_t const form = pick(5);
    count("store object");
    describeKey(s, k);
    operation += " fixture " + std::to_string(index) + " form " + std::to_string(form);
    VarMap& map = *maps[s];
    // The five forms differ in the static type the map is given: the concrete pointer, an Any, the
    // base pointer in an Any, an assignment, and a pointer to const. The model entry is the same
    // for all.
    withFixture(index, [&](const auto& object) {
      using Ptr = std::decay_t<decltype(object)>;
      using T = typename Ptr::element_type;
      withKey(k.bytes, k.form, [&](auto key) {
        switch (form) {
          case 0: map.set(key, object); break;
          case 1: map.set(key, Any(object)); break;
          case 2: map.set(key, Any(std::static_pointer_cast<QuarnObject>(object))); break;
          case 3: map[key] = object; break;
          default: map.set(key, std::shared_ptr<const T>(object)); break;
        }
      });
    });
    // Uses the cut key, while the real map was given the full bytes.
    models[s].set(k.effective, fixtureStored(index));
    touched.push_back(s);
  }

  void storeValue() {
    std::size_t const s = slot();
    Key const k = key(s);
    std::uint32_t const kind = pick(4);
    std::uint32_t const form = pick(4);
    VarMap& map = *maps[s];
    Stored stored;
    count("store value");
    describeKey(s, k);
    switch (kind) {
      case 0: {
        std::int64_t const v = integer();
        operation += " int " + std::to_string(v);
        withKey(k.bytes, k.form, [&](auto key) {
          switch (form) {
            case 0: map.set(key, v); break;
            case 1: map.set(key, Any(v)); break;
            default: map[key] = v; break;
          }
        });
        stored.kind = Stored::Kind::int64;
        stored.integer = v;
        stored.typeName = "quarn::value::Int";
        break;
      }
      case 1: {
        float const v = number32();
        operation += " float";
        withKey(k.bytes, k.form, [&](auto key) {
          if (form % 2 == 0) {
            map.set(key, v);
          } else {
            map[key] = Any(v);
          }
        });
        stored.kind = Stored::Kind::float32;
        stored.floatBits = std::bit_cast<std::uint32_t>(v);
        stored.typeName = "quarn::value::Float";
        break;
      }
      case 2: {
        double const v = number64();
        operation += " double";
        withKey(k.bytes, k.form, [&](auto key) {
          if (form % 2 == 0) {
            map.set(key, Any(v));
          } else {
            map[key] = v;
          }
        });
        stored.kind = Stored::Kind::float64;
        stored.doubleBits = std::bit_cast<std::uint64_t>(v);
        stored.typeName = "quarn::value::Double";
        break;
      }
      default: {
        std::string const v = string();
        std::uint32_t const textForm = pick(6);
        operation += " string " + escaped(v) + " (form " + std::to_string(textForm) + ")";
        // The const char* forms lose what follows a NUL by themselves; the string and string_view
        // forms pass it on. The model expects the same result from all six: for "a\0b" the stored
        // text is "a".
        withKey(k.bytes, k.form, [&](auto key) {
          switch (textForm) {
            case 0: map.set(key, v); break;
            case 1: map.set(key, Any(v)); break;
            case 2: map.set(key, v.c_str()); break;
            case 3: map.set(key, std::string_view(v)); break;
            case 4: map.set(key, Any(std::string_view(v))); break;
            default: map[key] = Any(v.c_str()); break;
          }
        });
        stored.kind = Stored::Kind::text;
        stored.text = cutAtNul(v);
        stored.typeName = "quarn::value::String";
        break;
      }
    }
    models[s].set(k.effective, std::move(stored));
    touched.push_back(s);
  }

  void storeCallableOp() {
    std::size_t const s = slot();
    Key const k = key(s);
    auto const shape = static_cast<Shape>(pick(shapeCount));
    std::uint32_t const form = pick(callableForms);
    count("store callable");
    describeKey(s, k);
    operation += std::string(" shape ") + nameOf(shape) + " form " + std::to_string(form);
    // Each fresh callable is expected to leave a core object behind for good, as finish() counts
    // them, so a long run needs a bound on their number.
    if (freshCallables >= limits.freshCallables) {
      // Past the limit: the pooled callback object of the shape's class, stored as an object.
      std::uint32_t const pooled = shape == Shape::none   ? 6
                                   : shape == Shape::any2 ? 8
                                   : shape == Shape::any3 ? 9
                                                          : 7;
      operation += " (pooled)";
      withFixture(pooled, [&](const auto& object) {
        withKey(k.bytes, k.form, [&](auto key) { maps[s]->set(key, object); });
      });
      // The model records the pooled object's own shape, not the drawn one. A draw of (string)
      // thus becomes any1 with token poolToken + 1, which accepts every kind of argument.
      models[s].set(k.effective, fixtureStored(pooled));
    } else {
      // Fresh tokens count up from 1, function pointers use -1 to -9 and the pool starts at one
      // thousand million. The ranges stay apart as long as a run makes fewer callables than that,
      // so a log entry names its origin.
      std::int64_t const token = nextToken++;
      std::int64_t const logged =
          storeCallableOfShape(shape, *maps[s], k.bytes, k.form, form, token);
      ++freshCallables;
      ++figures.callbacksMade;
      Stored stored;
      stored.kind = Stored::Kind::callback;
      stored.typeName = "quarn::SwiftCallback";
      stored.shape = shape;
      stored.token = logged;
      stored.throws = throwsWhenRun(form);
      models[s].set(k.effective, std::move(stored));
    }
    touched.push_back(s);
  }

  void storeEmpty() {
    std::size_t const s = slot();
    Key const k = key(s);
    std::uint32_t const form = pick(7);
    count("store empty");
    describeKey(s, k);
    operation += " form " + std::to_string(form);
    VarMap& map = *maps[s];
    // Storing an empty value in these ways must act like remove(): the key disappears, or nothing
    // happens if it was not there.
    withKey(k.bytes, k.form, [&](auto key) {
      switch (form) {
        case 0: map.set(key, Any()); break;
        case 1: map[key] = {}; break;
        case 2: map.set(key, nullptr); break;
        case 3: map.set(key, std::nullopt); break;
        case 4: map.set(key, std::shared_ptr<vec3>()); break;
        case 5: map.set(key, Any(std::shared_ptr<QuarnObject>())); break;
        default: map.remove(key); break;
      }
    });
    models[s].remove(k.effective);
    touched.push_back(s);
  }

  void copyEntry() {
    std::size_t const to = slot();
    Key const k = key(to);
    std::size_t const from = slot();
    Key const j = key(from);
    count("copy entry");
    describeKey(to, k);
    operation += " from";
    describeKey(from, j);
    VarMap& target = *maps[to];
    VarMap& origin = *maps[from];
    withKey(k.bytes, k.form, [&](auto key) {
      // Assigns one map[key] expression to another without an intermediate Any. Both slots, and
      // even both keys, may be the same.
      withKey(j.bytes, j.form, [&](auto other) { target[key] = origin[other]; });
    });
    if (const Stored* stored = models[from].find(j.effective)) {
      // Copied before set() runs, because stored points into the source's entries, and set() may
      // reallocate them when both slots are the same. The copy shares the handle cell, so both
      // entries must go on giving the same core value.
      Stored copy = *stored;
      models[to].set(k.effective, std::move(copy));
    } else {
      // Assigning from an absent key is expected to remove the target, just as assigning an empty
      // value does.
      models[to].remove(k.effective);
    }
    touched.push_back(to);
  }

  void read() {
    std::size_t const s = slot();
    Key const k = key(s);
    std::uint32_t const form = pick(4);
    count("read");
    describeKey(s, k);
    VarMap& map = *maps[s];
    // The return type is spelled out because the branches give different types, among them the
    // result of map[key]. All are turned into Any before the map expression goes away.
    Any const got = withKey(k.bytes, k.form, [&](auto key) -> Any {
      switch (form) {
        case 0: return map.get(key);
        case 1: return map[key];
        case 2: return std::as_const(map)[key];
        default: return map[key].value();
      }
    });
    checkRead(got, models[s].find(k.effective), "read");
  }

  void contains() {
    std::size_t const s = slot();
    Key const k = key(s);
    count("contains");
    describeKey(s, k);
    bool const got = withKey(k.bytes, k.form, [&](auto key) { return maps[s]->contains(key); });
    if (got != (models[s].find(k.effective) != nullptr)) {
      fail(std::string("contains gave ") + (got ? "true" : "false"));
    }
  }

  void clear() {
    std::size_t const s = slot();
    count("clear");
    operation += " map " + std::to_string(s);
    maps[s]->clear();
    models[s].entries.clear();
    touched.push_back(s);
  }

  void clone() {
    std::size_t const from = slot();
    std::size_t const to = slot();
    count("clone");
    operation += " map " + std::to_string(from) + " into slot " + std::to_string(to);
    std::shared_ptr<VarMap> copy = maps[from]->clone();
    // Compares the wrapper pointers, a check that still means something when from and to are the
    // same slot, as maps[to] has not been replaced yet.
    if (copy == maps[from]) fail("clone returned the receiver");
    maps[to] = std::move(copy);  // the slot's old wrapper goes here
    // Copies the entries but shares their handle cells: the clone must hold the same core values,
    // while later changes to either map stay separate.
    models[to] = models[from];
    touched.push_back(to);
  }

  void replaceMap() {
    std::size_t const s = slot();
    count("new map");
    operation += " slot " + std::to_string(s);
    maps[s] = VarMap::create();
    models[s].entries.clear();
    touched.push_back(s);
  }

  void inspect() {
    std::size_t const s = slot();
    count("inspect");
    operation += " map " + std::to_string(s);
    const VarMap& map = *maps[s];
    std::string const expected = "VarMap(count: " + std::to_string(models[s].entries.size()) + ")";
    std::ostringstream streamed;
    streamed << map;
    if (map.description() != expected || streamed.str() != expected) {
      fail("description " + map.description() + " / " + streamed.str() + ", expected " + expected);
    }
  }

  // Checks one walk's entries against the model's current state.
  void checkWalk(const std::vector<VarMapEntry>& walked, const std::vector<std::string>& keys,
                 std::size_t s, const std::string& what) {
    if (walked.size() != keys.size()) {
      fail(what + ": " + std::to_string(walked.size()) + " entries, expected " +
           std::to_string(keys.size()));
      return;
    }
    // The walk is compared position by position, so the order counts too. Values are looked up in
    // the model as it is now, not as it was when the walk began; a key that has gone since is
    // expected with an empty value.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (walked[i].key != keys[i]) {
        fail(what + ": entry " + std::to_string(i) + " has key " + escaped(walked[i].key) +
             ", expected " + escaped(keys[i]));
        return;
      }
      checkRead(walked[i].value, models[s].find(keys[i]), what + " [" + escaped(keys[i]) + "]");
    }
  }

  void iterate() {
    std::size_t const s = slot();
    std::uint32_t const form = pick(3);
    count("iterate");
    operation += " map " + std::to_string(s) + " form " + std::to_string(form);
    std::vector<std::string> const keys = models[s].keys();
    std::vector<VarMapEntry> walked;
    if (form == 0) {
      for (const auto& [key, value] : *maps[s]) walked.push_back(VarMapEntry{key, value});
      checkWalk(walked, keys, s, "range-for");
      return;
    }
    VarMapIterator it = maps[s]->makeIterator();
    if (form == 1) {
      while (auto entry = it.next()) walked.push_back(std::move(*entry));
      // Asks once more after the end, since an iterator that wrapped round would pass the
      // comparison of the entries below.
      if (it.next().has_value()) fail("an iterator past its end yielded again");
      checkWalk(walked, keys, s, "makeIterator");
      return;
    }
    // A copy taken midway continues from the same place, independently.
    std::size_t const split = keys.empty() ? 0 : pick(static_cast<std::uint32_t>(keys.size()));
    for (std::size_t i = 0; i < split; ++i) {
      if (auto entry = it.next()) walked.push_back(std::move(*entry));
    }
    VarMapIterator copy = it;
    // Both lists start with the entries already read. With three keys and a split at 1, the
    // original and the copy must each deliver the remaining two; shared progress would leave one
    // of them short.
    std::vector<VarMapEntry> walkedCopy = walked;
    while (auto entry = it.next()) walked.push_back(std::move(*entry));
    while (auto entry = copy.next()) walkedCopy.push_back(std::move(*entry));
    checkWalk(walked, keys, s, "original iterator");
    checkWalk(walkedCopy, keys, s, "copied iterator");
  }

  // The walk sees the keys of the moment it started, each value as it is when visited.
  void iterateWhileMutating() {
    std::size_t const s = slot();
    std::uint32_t const change = pick(4);
    Key const k = key(s);
    count("iterate while changing");
    operation += " change " + std::to_string(change);
    describeKey(s, k);
    // Taken before the change, as is the iterator. With a and b stored, removing a must still give
    // a with an empty value and then b, while a newly added key must not appear. After clear() all
    // the keys come with empty values.
    std::vector<std::string> const keys = models[s].keys();
    VarMapIterator it = maps[s]->makeIterator();
    VarMap& map = *maps[s];
    withKey(k.bytes, k.form, [&](auto key) {
      switch (change) {
        case 0: map.remove(key); break;
        case 1: map.set(key, std::int64_t{42}); break;
        case 2: map.set(key, std::string("fresh")); break;
        default: map.clear(); break;
      }
    });
    ModelMap& model = models[s];
    switch (change) {
      case 0: model.remove(k.effective); break;
      case 1: {
        Stored stored;
        stored.kind = Stored::Kind::int64;
        stored.integer = 42;
        stored.typeName = "quarn::value::Int";
        model.set(k.effective, std::move(stored));
        break;
      }
      case 2: {
        Stored stored;
        stored.kind = Stored::Kind::text;
        stored.text = "fresh";
        stored.typeName = "quarn::value::String";
        model.set(k.effective, std::move(stored));
        break;
      }
      default: model.entries.clear(); break;
    }
    std::vector<VarMapEntry> walked;
    while (auto entry = it.next()) walked.push_back(std::move(*entry));
    checkWalk(walked, keys, s, "walk after a change");
    touched.push_back(s);
  }

  // One argument of an invocation, with what the callable should receive.
  struct Arg {
    // Typed: passed as its own type when it is the first argument of a typed call.
    using Typed =
        std::variant<std::int64_t, float, double, std::string, const char*, std::string_view,
                     std::shared_ptr<vec3>, std::shared_ptr<const vec4>, std::shared_ptr<mat4>,
                     std::shared_ptr<Timer>, std::shared_ptr<VarMap>, std::shared_ptr<QuarnObject>,
                     std::shared_ptr<SwiftCallback1>>;
    Any any;
    Typed typed;
    Value expected;
    // An Arg must not be moved once it is filled: a short string keeps its bytes inside the
    // object, and the views would go on pointing to the old place.
    std::string text;  // keeps the bytes of const char* and std::string_view forms alive
    std::string shown;
    // Set when passed as `map[key]` (only as the first argument of a typed call).
    std::size_t referenceSlot = mapSlots;
    std::string referenceKey;
  };

  // Filled in place: its views point into its own text.
  // `kind` picks the kind of argument; past the last kind, the source does.
  void argument(Arg& arg, bool mayBeReference, std::uint32_t kind) {
    // Kinds 0 to 8 are taken as given; callers pass 9 to let the source choose. Text and fixtures
    // have two labels each and so twice the chance of a number. Allowing references adds one more
    // draw that leads to the default case.
    switch (kind < 9 ? kind : pick(mayBeReference ? 9 : 8)) {
      case 0: {
        std::int64_t const v = integer();
        arg.expected = ofInt(v);
        arg.shown = "int " + std::to_string(v);
        if (pick(4) == 0) {
          // Encoded by the application and adopted: the invocation only borrows it, and the
          // wrapper gives its one reference back when the argument goes.
          auto adopted = QuarnObject::create(quarn_encode_int(static_cast<std::int32_t>(v)));
          arg.any = adopted;
          arg.typed = adopted;
          arg.shown += " adopted";
        } else {
          arg.any = v;
          arg.typed = v;
        }
        break;
      }
      case 1: {
        float const v = number32();
        arg.any = v;
        arg.typed = v;
        arg.expected = ofFloat(v);
        arg.shown = "float";
        break;
      }
      case 2: {
        double const v = number64();
        arg.any = v;
        arg.typed = v;
        arg.expected = ofDouble(v);
        arg.shown = "double";
        break;
      }
      case 3:
      case 4: {
        arg.text = string();
        arg.expected = ofText(cutAtNul(arg.text));
        std::uint32_t const form = pick(3);
        arg.shown = "string " + escaped(arg.text) + " form " + std::to_string(form);
        if (form == 0) {
          arg.any = arg.text;
          arg.typed = arg.text;
        } else if (form == 1) {
          arg.any = arg.text.c_str();
          arg.typed = arg.text.c_str();
        } else {
          arg.any = std::string_view(arg.text);
          arg.typed = std::string_view(arg.text);
        }
        break;
      }
      case 5:
      case 6: {
        std::uint32_t const index = pick(fixtureCount);
        arg.shown = "fixture " + std::to_string(index);
        Stored const stored = fixtureStored(index);
        // The expected value differs from what a read of the same fixture gives: here the class is
        // the concrete one, such as vec3, and a pooled callback arrives as a plain QuarnObject.
        arg.expected = decoded(stored, *stored.handle);
        withFixture(index, [&](const auto& object) {
          arg.any = object;
          using Ptr = std::decay_t<decltype(object)>;
          // A shared_ptr<vec4> converts equally well to the const vec4 and the QuarnObject
          // alternative, so the variant cannot choose and counts as not constructible. It is
          // therefore converted by hand to the pointer to const.
          if constexpr (std::is_constructible_v<Arg::Typed, Ptr>) {
            arg.typed = object;
          } else if constexpr (std::is_same_v<Ptr, std::shared_ptr<vec4>>) {
            arg.typed = std::shared_ptr<const vec4>(object);
          } else {
            arg.typed = std::static_pointer_cast<QuarnObject>(object);
          }
        });
        break;
      }
      default: {
        // A value read from a map, passed back in; or the `map[key]` itself.
        std::size_t const s = slot();
        const ModelMap& model = models[s];
        if (model.entries.empty()) {
          arg.any = std::int64_t{7};
          arg.typed = std::int64_t{7};
          arg.expected = ofInt(7);
          arg.shown = "int 7 (map " + std::to_string(s) + " is empty)";
          break;
        }
        const auto& [key, stored] =
            model.entries[pick(static_cast<std::uint32_t>(model.entries.size()))];
        Any const value = maps[s]->get(key);
        checkRead(value, &stored, "argument read");
        auto const* object = std::any_cast<std::shared_ptr<QuarnObject>>(&value);
        // Taken from the object just read instead of the model, which may not have known the
        // handle before checkRead ran.
        CoreHandle const handle = object != nullptr && *object ? (*object)->cppHandle() : nullptr;
        arg.expected = decoded(stored, handle);
        arg.shown = "map " + std::to_string(s) + " value of " + escaped(key);
        if (object != nullptr) {
          arg.any = value;
          arg.typed = *object;
        } else {
          arg.any = std::int64_t{7};  // after a mismatch, already reported
          arg.typed = std::int64_t{7};
          arg.expected = ofInt(7);
        }
        // any and typed are filled already, but callTyped prefers the reference when a slot is
        // set. The value expected is the same either way.
        if (mayBeReference && pick(2) == 0) {
          arg.referenceSlot = s;
          arg.referenceKey = key;
          arg.shown += " as map[key]";
        }
        break;
      }
    }
  }

  template <class N, class... A>
  void call(const VarMap& map, N name, A&&... args) {
    map.invokeNamedCallback(name, std::forward<A>(args)...);
  }

  template <class N>
  void callAllAny(const VarMap& map, N name, std::vector<Arg>& args) {
    // The number of arguments is fixed at compile time in each call, so it is spelled out per
    // arity. The default stands for three, the largest arity invoke() draws.
    switch (args.size()) {
      case 0: call(map, name); break;
      case 1: call(map, name, args[0].any); break;
      case 2: call(map, name, args[0].any, args[1].any); break;
      default: call(map, name, args[0].any, args[1].any, args[2].any); break;
    }
  }

  template <class N, class First>
  void callRest(const VarMap& map, N name, First&& first, std::vector<Arg>& args) {
    switch (args.size()) {
      case 1: call(map, name, std::forward<First>(first)); break;
      case 2: call(map, name, std::forward<First>(first), args[1].any); break;
      default: call(map, name, std::forward<First>(first), args[1].any, args[2].any); break;
    }
  }

  template <class N>
  void callTyped(const VarMap& map, N name, std::vector<Arg>& args) {
    // Needs at least one argument, which invoke() ensures by setting typed only for an arity above
    // 0. A referenceSlot of mapSlots means that there is no reference.
    if (args[0].referenceSlot < mapSlots) {
      callRest(map, name, (*maps[args[0].referenceSlot])[args[0].referenceKey], args);
      return;
    }
    // Visiting the variant compiles the call once per alternative, so the first argument goes in
    // with its own static type. The others always go in as Any.
    std::visit([&](auto& first) { callRest(map, name, first, args); }, args[0].typed);
  }

  // The argument kind a shape's adapter takes, for argument().
  static std::uint32_t fittingKind(Shape shape) {
    // The numbers are case labels of the switch in argument() and must follow it. 9 leaves the
    // choice to the source.
    switch (shape) {
      case Shape::int64: return 0;
      case Shape::float32: return 1;
      case Shape::float64: return 2;
      case Shape::text: return 3;
      case Shape::object: return 5;
      default: return 9;
    }
  }

  static std::uint32_t fittingArity(Shape shape) {
    switch (shape) {
      case Shape::none: return 0;
      case Shape::any2: return 2;
      case Shape::any3: return 3;
      default: return 1;
    }
  }

  void invoke() {
    std::size_t const s = slot();
    // Mostly aimed at a stored callable, with the arity and argument kind it takes; else any
    // key, arity and arguments.
    Key k;
    std::vector<std::size_t> callables;
    for (std::size_t i = 0; i < models[s].entries.size(); ++i) {
      if (models[s].entries[i].second.kind == Stored::Kind::callback) callables.push_back(i);
    }
    // The draw is made only if there is a callable to aim at. When there is, three of four
    // invocations go to one; the rest cover absent keys and values that cannot run.
    bool const aimed = !callables.empty() && pick(4) != 0;
    if (aimed) {
      k.bytes =
          models[s].entries[callables[pick(static_cast<std::uint32_t>(callables.size()))]].first;
      k.effective = k.bytes;
      k.form = pick(3);
    } else {
      k = key(s);
    }
    const Stored* target = models[s].find(k.effective);
    Shape const shape =
        target != nullptr && target->kind == Stored::Kind::callback ? target->shape : Shape::none;
    std::uint32_t const arity = aimed && pick(4) != 0 ? fittingArity(shape) : pick(4);
    bool const typed = arity > 0 && pick(2) == 0;
    std::uint32_t const firstKind = aimed && pick(2) == 0 ? fittingKind(shape) : 9;
    // Sized once and filled in place, because growing the vector would move arguments whose views
    // point into themselves.
    std::vector<Arg> args(arity);
    for (std::uint32_t i = 0; i < arity; ++i) {
      argument(args[i], typed && i == 0, i == 0 ? firstKind : 9);
    }
    count("invoke");
    describeKey(s, k);
    operation += " arity " + std::to_string(arity) + (typed ? " typed" : " as Any") + " with";
    for (const Arg& arg : args) operation += " (" + arg.shown + ")";

    // What the model says happens.
    const Stored* stored = models[s].find(k.effective);
    // An absent key or a value that is not a callback adds no expectation: the invocation must do
    // nothing and print nothing.
    if (stored != nullptr && stored->kind == Stored::Kind::callback) {
      Shape const shape = stored->shape;
      if (arity <= 1 && (shape == Shape::any2 || shape == Shape::any3)) {
        // Fired through the one-argument path, these stop the process by design.
        ++figures.operations["invoke skipped (would stop the process)"];
        return;
      }
      if (arity <= 1) {
        if (shape == Shape::none) {
          expectedCalls.push_back(Received{stored->token, {}});
        } else if (arity == 0) {
          // The text and the line feed must match exactly, as the captured output is compared
          // whole. It applies to the typed shapes too, for they are run through the same
          // one-argument path.
          expectedOutput += "Warning: SwiftCallback1 invoked without argument\n";
        } else if (adapterAccepts(shape, args[0].expected.kind)) {
          expectedCalls.push_back(Received{stored->token, {args[0].expected}});
        } else {
          expectedOutput += std::string("Warning: callable taking ") + adapterKind(shape) +
                            " was given " + kindWord(args[0].expected) + "; not run\n";
        }
      } else if ((arity == 2 && shape == Shape::any2) || (arity == 3 && shape == Shape::any3)) {
        // With two or three arguments the arity must match the shape. Two arguments for an any3 or
        // a one-argument callable are expected to give neither a call nor a warning.
        Received call{stored->token, {}};
        for (const Arg& arg : args) call.args.push_back(arg.expected);
        expectedCalls.push_back(std::move(call));
      }
    }

    // A throwing callable's exception comes out of invokeNamedCallback once the core is done.
    bool const throws = !expectedCalls.empty() && stored->throws;
    ++figures.invocations;
    const VarMap& map = *maps[s];
    try {
      withKey(k.bytes, k.form, [&](auto name) {
        if (typed) {
          callTyped(map, name, args);
        } else {
          callAllAny(map, name, args);
        }
      });
      if (throws) fail("the callable's exception did not come out of invokeNamedCallback");
    } catch (const Thrown& thrown) {
      ++figures.operations["invoke rethrew the callable's exception"];
      // A token mismatch means that another callable's exception came out. stored is read only
      // when throws is true, and then it is not null.
      if (!throws || thrown.token != stored->token) {
        fail("invokeNamedCallback threw the exception of callable " + std::to_string(thrown.token));
      }
    }
  }

  // --- a step ---
  std::optional<std::string> step(Source& from) {
    // Borrowed for this step alone: the operations draw from it through pick(), and it is reset to
    // null before returning.
    source = &from;
    failure.clear();
    expectedOutput.clear();
    expectedCalls.clear();
    touched.clear();
    log.clear();
    operation.clear();

    // Invocation and stores dominate, as in an engine's use.
    static constexpr std::array<std::pair<std::uint32_t, void (State::*)()>, 14> operations{{
        {30, &State::invoke},
        {10, &State::storeObject},
        {16, &State::storeValue},
        {18, &State::storeCallableOp},
        {6, &State::storeEmpty},
        {4, &State::copyEntry},
        {14, &State::read},
        {6, &State::contains},
        {3, &State::clear},
        {4, &State::clone},
        {2, &State::replaceMap},
        {4, &State::inspect},
        {6, &State::iterate},
        {7, &State::iterateWhileMutating},
    }};
    static constexpr std::uint32_t total = [] {
      std::uint32_t sum = 0;
      for (const auto& op : operations) sum += op.first;
      return sum;
    }();
    std::uint32_t choice = pick(total);
    // Walks the table, subtracting weights until the rest fits. The weights add up to 130; a draw
    // of 45 becomes 15 after invoke, then 5 after storeObject, and 5 < 16 selects storeValue.
    // Changing a weight or the order changes what a given input does.
    for (const auto& [weight, run] : operations) {
      if (choice < weight) {
        (this->*run)();
        break;
      }
      choice -= weight;
    }
    ++figures.steps;

    // Taken before compareMaps, so this covers the operation alone. Anything printed by the reads
    // in compareMaps would turn up in the next step's output.
    std::string const output = capture.take();
    if (output != expectedOutput) {
      fail("standard output " + escaped(output) + ", expected " + escaped(expectedOutput));
    }
    figures.warnings += static_cast<std::uint64_t>(std::count(output.begin(), output.end(), '\n'));
    if (log != expectedCalls) {
      fail("callables received " + describe(log) + ", expected " + describe(expectedCalls));
    }
    figures.delivered += log.size();
    if (figures.steps % 64 == 0) {
      for (std::size_t s = 0; s < mapSlots; ++s) touched.push_back(s);
    }
    // Left out after a failure, since the maps may then differ just because of it.
    if (failure.empty()) compareMaps();
    source = nullptr;
    if (failure.empty()) return std::nullopt;
    return failure;
  }

  std::optional<std::string> finish() {
    // Everything made after the baseline has to be released before counting. No step may follow,
    // because the map pointers are null from here on.
    for (auto& map : maps) map.reset();
    for (auto& model : models) model.entries.clear();
    v3a.reset();
    v3b.reset();
    v4.reset();
    m4.reset();
    timer.reset();
    aux.reset();
    std::int64_t const live = quarn_debug_live_object_count();
    // Fresh callables are expected to stay alive after their maps are gone. With a baseline of 10
    // and 3 made, 13 is right: 14 means something leaked, 12 that something was released once too
    // often.
    std::int64_t const expected = baseline + static_cast<std::int64_t>(figures.callbacksMade);
    if (live != expected) {
      return "live core objects " + std::to_string(live) + " after the run, expected " +
             std::to_string(expected) + " (the baseline " + std::to_string(baseline) + " plus " +
             std::to_string(figures.callbacksMade) + " callback objects)";
    }
    return std::nullopt;
  }
};

Runner::Runner(Limits limits) : state_(std::make_unique<State>(limits)) {}
// Defined here, where State is complete, because the unique_ptr needs the full type to delete it.
Runner::~Runner() = default;

std::optional<std::string> Runner::step(Source& source) { return state_->step(source); }
std::optional<std::string> Runner::finish() { return state_->finish(); }
const Figures& Runner::figures() const noexcept { return state_->figures; }
// Refers to a string that the next step overwrites, so copy it if it is needed for longer.
const std::string& Runner::lastOperation() const noexcept { return state_->operation; }

}  // namespace quarn::model
