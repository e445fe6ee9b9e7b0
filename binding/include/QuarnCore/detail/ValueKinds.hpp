// SPDX-License-Identifier: MIT
#pragma once

// The kinds of value a map stores, an invocation passes and a callable may take, one row
// each: the C++ types that are the kind, the core calls that encode and decode it, the core's
// type name and the name messages show. Everything kind by kind (classifying a C++ type,
// storing, encoding an argument, reading back, the Any path, the shapes of typed callables,
// the warnings) is derived from the rows. Internal to the library's headers.

#include <QuarnCore/Export.hpp>
#include <QuarnCore/detail/NulTerminated.hpp>

#include <quarn_core.h>

#include <any>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace quarn {

class QuarnObject;

namespace detail {

class SwiftCallbackInvocable;

template <class... T>
struct TypeList {};

template <class T, class List>
inline constexpr bool isIn = false;
template <class T, class... L>
inline constexpr bool isIn<T, TypeList<L...>> = (std::is_same_v<T, L> || ...);

/// False, for a static_assert that fires only where a template is instantiated.
template <class T>
inline constexpr bool alwaysFalse = false;

// The cold ends of the rows' encoders: each stops the process with its message.
[[noreturn]] QUARN_API void refuseInteger(std::int64_t value) noexcept;
[[noreturn]] QUARN_API void refuseNullText() noexcept;
[[noreturn]] QUARN_API void refuseNotCreated(const char* coreFunction) noexcept;

/// A new core value from an encoder; one reference, the caller's [C28].
inline CoreHandle created(CoreHandle handle, const char* coreFunction) {
  if (handle == nullptr) {
    refuseNotCreated(coreFunction);
  }
  return handle;
}

inline bool succeeded(quarn_bool result) noexcept { return (result & 1u) != 0; }

// The rows, in the decode order: a value is of the first kind whose decoder takes it, which
// values each decoder takes being the core's choice. `Type` is what the kind reads back as
// and what a typed callable takes; `Spellings` every C++ type (decayed) stored as the kind.
// `encode` makes a new core value, `decode` tries the core's decoder and writes `out` only
// when it takes the value: no std::optional is built on the way, as one returned from a call
// that is not inlined is written a byte at a time and read back a word at a time (a stalled
// store forward). The texts an encoder takes need only live for the call [C2]; a decoded text
// is copied at once [C29].

struct Int64Kind {
  using Type = std::int64_t;
  // `long` and `long long` where both are 64 bits (Linux); std::int64_t is one of them.
  using Spellings = std::conditional_t<sizeof(long) == 8 && sizeof(long long) == 8,
                                       TypeList<long, long long>, TypeList<std::int64_t>>;
  static constexpr const char* kName = "int64";
  static constexpr const char* kCoreTypeName = "quarn::value::Int";
  static CoreHandle encode(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      refuseInteger(value);
    }
    return created(quarn_encode_int(static_cast<std::int32_t>(value)), "quarn_encode_int");
  }
  static bool decode(CoreHandle value, Type& out) {
    std::int32_t i = 0;
    if (!succeeded(quarn_try_decode_int(value, &i))) {
      return false;
    }
    out = i;
    return true;
  }
};

// A floating-point number, which the core encodes and decodes as it is.
template <class Self, class T, CoreHandle (*coreEncode)(T),
          quarn_bool (*coreDecode)(CoreHandle, T*)>
struct FloatingPointKind {
  using Type = T;
  using Spellings = TypeList<T>;
  static CoreHandle encode(T value) { return created(coreEncode(value), Self::kEncoderName); }
  static bool decode(CoreHandle value, Type& out) {
    T decoded{};
    if (!succeeded(coreDecode(value, &decoded))) {
      return false;
    }
    out = decoded;
    return true;
  }
};

struct Float32Kind
    : FloatingPointKind<Float32Kind, float, &quarn_encode_float, &quarn_try_decode_float> {
  static constexpr const char* kName = "float";
  static constexpr const char* kCoreTypeName = "quarn::value::Float";
  static constexpr const char* kEncoderName = "quarn_encode_float";
};

struct Float64Kind
    : FloatingPointKind<Float64Kind, double, &quarn_encode_double, &quarn_try_decode_double> {
  static constexpr const char* kName = "double";
  static constexpr const char* kCoreTypeName = "quarn::value::Double";
  static constexpr const char* kEncoderName = "quarn_encode_double";
};

struct TextKind {
  using Type = std::string;
  using Spellings = TypeList<std::string, std::string_view, const char*, char*>;
  static constexpr const char* kName = "string";
  static constexpr const char* kCoreTypeName = "quarn::value::String";
  // A `const char*` or std::string passes its own text (the core reads up to the first NUL,
  // so c_str() already is the text cut there); a std::string_view is copied.
  static CoreHandle encode(const char* text) {
    if (text == nullptr) {
      refuseNullText();
    }
    return created(quarn_encode_string(text), "quarn_encode_string");
  }
  static CoreHandle encode(const std::string& text) { return encode(text.c_str()); }
  static CoreHandle encode(std::string_view text) { return encode(NulTerminated(text).c_str()); }
  static bool decode(CoreHandle value, Type& out) {
    const char* text = quarn_try_decode_string(value);
    if (text == nullptr) {
      return false;
    }
    out = text;
    return true;
  }
};

template <class T>
struct IsObjectPointer : std::false_type {};
template <class U>
struct IsObjectPointer<std::shared_ptr<U>> : std::is_base_of<QuarnObject, U> {};

// What decodes as none of the kinds before it: an object that is no encoded value [C30],
// passed on as itself. A map stores its own handle, an argument borrows it; which wrapper
// class it reads back as is the registry's choice, by the core's type name.
struct ObjectKind {
  using Type = std::shared_ptr<QuarnObject>;
  using Spellings = TypeList<>;  // any std::shared_ptr to a QuarnObject (IsObjectPointer)
  static constexpr const char* kName = "QuarnObject";
  static constexpr const char* kCoreTypeName = nullptr;  // each wrapper class's own
};

/// The table, in the decode order.
using ValueKinds = TypeList<Int64Kind, Float32Kind, Float64Kind, TextKind, ObjectKind>;

/// What every row gives: a row missing a piece stops the build here.
template <class Kind>
concept ValueKindRow = requires {
  typename Kind::Type;
  typename Kind::Spellings;
  { Kind::kName } -> std::convertible_to<const char*>;
  { Kind::kCoreTypeName } -> std::convertible_to<const char*>;
};
/// What every row but the objects' gives: the core makes and decodes its values.
template <class Kind>
concept CoreEncodedKind =
    requires(const typename Kind::Type& value, CoreHandle handle, typename Kind::Type& out) {
      { Kind::encode(value) } -> std::same_as<CoreHandle>;
      { Kind::decode(handle, out) } -> std::same_as<bool>;
    };

// Row by row, so that the compiler names the row and the piece it lacks.
template <class Kind>
constexpr bool checkRow() {
  static_assert(ValueKindRow<Kind>, "a value kind row lacks a piece (see the note below)");
  if constexpr (!std::is_same_v<Kind, ObjectKind>) {
    static_assert(CoreEncodedKind<Kind>, "a value kind row lacks a piece (see the note below)");
  }
  return true;
}
template <class... K>
constexpr bool checkRows(TypeList<K...>) {
  return (checkRow<K>() && ...);
}
static_assert(checkRows(ValueKinds{}));

/// Whether a C++ type T (const and references removed) is stored as the kind.
template <class Kind, class T>
inline constexpr bool isKindOf = isIn<std::decay_t<T>, typename Kind::Spellings>;
template <class T>
inline constexpr bool isKindOf<ObjectKind, T> = IsObjectPointer<T>::value;

template <class T, class Kinds>
struct FindKind {
  using type = void;
};
template <class T, class K, class... Rest>
struct FindKind<T, TypeList<K, Rest...>>
    : std::conditional_t<isKindOf<K, T>, std::type_identity<K>, FindKind<T, TypeList<Rest...>>> {};

/// The row T is stored and passed as; void when it is of no kind.
template <class T>
using KindOf = typename FindKind<T, ValueKinds>::type;
template <class T>
inline constexpr bool isValueKind = !std::is_void_v<KindOf<T>>;

/// T, with every other spelling of a number written as its kind's type (long long as
/// std::int64_t). Other types stay as they are: a std::string_view is no std::string.
template <class T, class Kind = KindOf<T>>
struct CanonicalOf {
  using type = T;
};
template <class T, class Kind>
  requires(std::is_arithmetic_v<T> && !std::is_void_v<Kind>)
struct CanonicalOf<T, Kind> {
  using type = typename Kind::Type;
};
template <class T>
using Canonical = typename CanonicalOf<T>::type;

/// What stands for none: stored, it removes the key, also inside an Any.
using NoneSpellings = TypeList<std::nullptr_t, std::nullopt_t>;

/// An integer type other than the 64-bit signed integer (<!-- kinds: refused -->32-bit,
/// narrower, unsigned, bool, character types<!-- /kinds -->): no kind of value matches them,
/// and nothing is converted.
template <class T>
inline constexpr bool isOtherInteger = std::is_integral_v<T> && !isValueKind<T>;

/// Instantiated for such a type T, which the compiler then names in the error.
template <class T>
struct NotThe64BitSignedInteger {
  static_assert(alwaysFalse<T>,
                "VarMap values and invokeNamedCallback arguments that are integers must be the "
                "64-bit signed integer (std::int64_t, long, long long): write std::int64_t{42} or "
                "42L; a " /* kinds: refused */ "32-bit, narrower or unsigned integer, bool or a "
                "character" /* /kinds */ " is converted by nobody");
};

/// The rows before Kind in the decode order.
template <class Kind, class Kinds, class... Before>
struct RowsBefore;
template <class Kind, class... Rest, class... Before>
struct RowsBefore<Kind, TypeList<Kind, Rest...>, Before...> {
  using type = TypeList<Before...>;
};
template <class Kind, class K, class... Rest, class... Before>
struct RowsBefore<Kind, TypeList<K, Rest...>, Before...>
    : RowsBefore<Kind, TypeList<Rest...>, Before..., K> {};

template <class Kind>
bool decodes(CoreHandle value) {
  typename Kind::Type scratch{};
  return Kind::decode(value, scratch);
}
template <class... Before>
bool decodesAsAny([[maybe_unused]] CoreHandle value, TypeList<Before...>) {
  return (decodes<Before>(value) || ...);
}
/// Whether the value is of a kind before Kind: the tries in the decode order, stopping at
/// the first that decodes.
template <class Kind>
bool decodesBefore(CoreHandle value) {
  return decodesAsAny(value, typename RowsBefore<Kind, ValueKinds>::type{});
}

/// The value as its kind by the decode order, into `out`: the tries before that kind fail and
/// its own succeeds, as a callable taking Any would receive it, whatever values the core's
/// decoders accept. False, `out` untouched, when the value is of another kind. The handle
/// stays the caller's.
template <class Kind>
bool readAs(CoreHandle value, typename Kind::Type& out) {
  return !decodesBefore<Kind>(value) && Kind::decode(value, out);
}

/// The number under `key` read by the core's optional typed read in place, which takes no
/// reference: true when the core has it for this kind, `result` then holding what the
/// required path (get, the decoders in order, release) would give. `key` is the key's bytes
/// (a null data() for the null key).
QUARN_API bool readInPlace(CoreHandle map, std::string_view key,
                           std::optional<std::int64_t>& result);
QUARN_API bool readInPlace(CoreHandle map, std::string_view key, std::optional<float>& result);
QUARN_API bool readInPlace(CoreHandle map, std::string_view key, std::optional<double>& result);
/// Whether the kind has a read in place.
template <class Kind>
concept ReadsInPlace = requires(CoreHandle map, std::optional<typename Kind::Type>& result) {
  readInPlace(map, std::string_view(), result);
};

/// What a callable taking Any receives for the value (an object through the registry, with
/// a reference of its own).
QUARN_API std::any decodeValue(CoreHandle value);
/// A wrapper of `wrapperClass` around the object, with a reference of its own, when it
/// decodes as none of the kinds before objects and the core's type name is the one that
/// class is registered under; else null.
QUARN_API std::shared_ptr<QuarnObject> wrapAs(CoreHandle object,
                                              const std::type_info& wrapperClass);

template <class T>
inline constexpr bool isCallbackClass = std::is_base_of_v<SwiftCallbackInvocable, T>;

template <class T>
inline constexpr bool isWrapperClass =
    std::is_base_of_v<QuarnObject, T> && !std::is_same_v<T, QuarnObject> && !std::is_const_v<T> &&
    !isCallbackClass<T>;

/// The number or text kind whose type T is (a spelling of), which T reads back as; void
/// for none.
template <class T, class Kind = KindOf<T>>
struct ReadKindOf {
  using type = void;
};
template <class T, class Kind>
  requires(!std::is_void_v<Kind> && !std::is_same_v<Kind, ObjectKind> &&
           std::is_same_v<Canonical<T>, typename Kind::Type>)
struct ReadKindOf<T, Kind> {
  using type = Kind;
};

/// How a value reads back as T (`handle` stays the caller's). Always inlined, so that a read's
/// std::optional is built where the caller uses it, not returned from a call of its own.
template <class T>
[[gnu::always_inline]] inline auto readBack(CoreHandle handle) {
  using Kind = typename ReadKindOf<T>::type;
  if constexpr (!std::is_void_v<Kind>) {
    typename Kind::Type value{};
    return readAs<Kind>(handle, value) ? std::optional<T>(std::move(value)) : std::optional<T>();
  } else if constexpr (std::is_same_v<T, std::any>) {
    return decodeValue(handle);
  } else if constexpr (isWrapperClass<T>) {
    return std::static_pointer_cast<T>(wrapAs(handle, typeid(T)));
  } else if constexpr (isCallbackClass<T>) {
    // A value never decodes as a callback class (a callable taking Any receives a plain
    // QuarnObject for one), and a read gives what that callable would receive.
    static_assert(alwaysFalse<T>,
                  "A callback object does not read back as its class: a stored callable reads "
                  "back as a plain QuarnObject (getAs<QuarnObject>), as a callable taking Any "
                  "receives it; keep the std::shared_ptr that create() returned to hold the "
                  "callback object itself");
    return 0;
  } else {
    static_assert(alwaysFalse<T>,
                  "A value reads back as "                   /* kinds: encoded */
                  "std::int64_t, float, double, std::string" /* /kinds */
                  ", quarn::Any or a wrapper class (vec3, vec4, mat4, Timer, VarMap); long and "
                  "long long are std::int64_t's kind");
    return 0;
  }
}

/// One argument of an invocation: a value handle the binding encoded for the call, which it
/// gives back once the call is over (also when the call throws or a later argument fails), or
/// an object's own handle, which stays the object's. The core only borrows either ([C26]).
class ArgumentHandle {
public:
  static ArgumentHandle encoded(CoreHandle handle) noexcept { return ArgumentHandle(handle, true); }
  static ArgumentHandle borrowed(CoreHandle handle) noexcept {
    return ArgumentHandle(handle, false);
  }
  ArgumentHandle(const ArgumentHandle&) = delete;
  ArgumentHandle& operator=(const ArgumentHandle&) = delete;
  ~ArgumentHandle() {
    if (encoded_) {
      quarn_handle_release(handle_);
    }
  }

  CoreHandle get() const noexcept { return handle_; }

private:
  ArgumentHandle(CoreHandle handle, bool encoded) noexcept : handle_(handle), encoded_(encoded) {}

  CoreHandle handle_;
  bool encoded_;
};

// Storing: a number or text becomes a core value, which the map takes a reference of its own
// to before the encoder's goes [C19]. A null object, or one around a null handle, removes the
// key; so does an empty Any. An Any is classified at run time; what it cannot hold stops the
// process ("Cannot encode type ..."). Keys are NUL-terminated (Key.hpp makes them so).
QUARN_API void storeObject(CoreHandle map, const char* key, const QuarnObject* object);
QUARN_API void storeAny(CoreHandle map, const char* key, const std::any& value);
// Stores `value`, whose reference stays the caller's; std::bad_alloc, the map as it was, when
// the core could not (out of memory).
QUARN_API void storeHandle(CoreHandle map, const char* key, CoreHandle value);
// The same, giving back the encoder's reference to `encoded` in every case.
QUARN_API void storeEncoded(CoreHandle map, const char* key, CoreHandle encoded);

template <class Kind, class V>
void storeValue(CoreHandle map, const char* key, const V& value) {
  if constexpr (std::is_same_v<Kind, ObjectKind>) {
    storeObject(map, key, value.get());
  } else {
    storeEncoded(map, key, Kind::encode(value));
  }
}

// An argument for an invocation, with the same rules; a null object (or one around a null
// handle) stops the process, as does an empty Any.
QUARN_API ArgumentHandle encodeObject(const QuarnObject* object);
QUARN_API ArgumentHandle encodeAny(const std::any& value);

template <class Kind, class V>
ArgumentHandle encodeValue(const V& value) {
  if constexpr (std::is_same_v<Kind, ObjectKind>) {
    return encodeObject(value.get());
  } else {
    return ArgumentHandle::encoded(Kind::encode(value));
  }
}

/// A typed callable given a value of another kind: one warning line, "Warning: callable
/// taking <expected> was given <kind>; not run".
QUARN_API void adapterMismatch(const char* expected, const std::any& value);

}  // namespace detail
}  // namespace quarn
