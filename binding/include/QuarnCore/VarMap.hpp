#pragma once

#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/SwiftCallback.hpp>

#include <quarn_core.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn {

class VarMap;

namespace detail {

/// A text as the core takes it: NUL-terminated, alive for one call. A const char* passes
/// through untouched; a std::string_view is copied, cut at its first NUL (the core could
/// not see past it anyway), into a buffer on the stack when it is short (up to 63 bytes).
class NulTerminated {
public:
  // The inline buffer is written before it is read: no need to clear 64 bytes per call.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit NulTerminated(const char* text) noexcept : text_(text) {}
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit NulTerminated(std::string_view text) {
    std::size_t const length = std::min(text.find('\0'), text.size());
    char* buffer = inline_;
    if (length >= sizeof inline_) {
      heap_.reset(new char[length + 1]);
      buffer = heap_.get();
    }
    if (length != 0) {
      std::memcpy(buffer, text.data(), length);
    }
    buffer[length] = '\0';
    text_ = buffer;
  }
  NulTerminated(const NulTerminated&) = delete;
  NulTerminated& operator=(const NulTerminated&) = delete;

  const char* c_str() const noexcept { return text_; }

private:
  const char* text_;
  std::unique_ptr<char[]> heap_;
  char inline_[64];
};

template <class T>
inline constexpr bool alwaysFalse = false;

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
  bool const found = ((std::is_same_v<T, L> ? true : (++i, false)) || ...);
  return found ? i : sizeof...(L);
}

template <class... P>
constexpr CallableShape shapeOf() {
  return static_cast<CallableShape>(indexIn<TypeList<P...>>(AcceptedParameters{}));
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

template <class T>
struct IsObjectPointer : std::false_type {};
template <class U>
struct IsObjectPointer<std::shared_ptr<U>> : std::is_base_of<QuarnObject, U> {};

/// How a value of type T (const and references removed) is handled, decided at compile
/// time; values inside an Any are classified when they arrive.
enum class ValueKind {
  any,
  none,
  object,
  int64,
  float32,
  float64,
  text,
  callable,
  unknownClass,
  unsupported
};

template <class T>
constexpr ValueKind valueKindOf() {
  if constexpr (std::is_same_v<T, Any>) {
    return ValueKind::any;
  } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    return ValueKind::none;
  } else if constexpr (IsObjectPointer<T>::value) {
    return ValueKind::object;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return ValueKind::int64;
  } else if constexpr (std::is_same_v<T, float>) {
    return ValueKind::float32;
  } else if constexpr (std::is_same_v<T, double>) {
    return ValueKind::float64;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                       (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>)) {
    return ValueKind::text;
  } else if constexpr (CallSignature<std::decay_t<T>>::known) {
    return ValueKind::callable;
  } else if constexpr (std::is_class_v<T>) {
    return ValueKind::unknownClass;
  } else {
    return ValueKind::unsupported;
  }
}

/// One argument of an invocation: a value handle the binding encoded for the call, which it
/// gives back once the call is over (also when the call throws or a later argument fails), or
/// an object's own handle, which stays the object's. The core only borrows either.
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

inline const char* textOf(const char* text) noexcept { return text; }
// The core reads up to the first NUL, so c_str() already is the text cut at the first NUL.
inline const char* textOf(const std::string& text) noexcept { return text.c_str(); }
inline std::string_view textOf(std::string_view text) noexcept { return text; }

}  // namespace detail

/// One element of an iteration over a VarMap: the key and its value at the time it was
/// visited (empty when the key had gone by then).
struct VarMapEntry {
  std::string key;  ///< The key, as the snapshot had it.
  Any value;        ///< Empty, or a plain QuarnObject around the value (as VarMap::get).
};

/// Walks a snapshot of a map's keys, reading each value when its turn comes. A value type:
/// copies advance independently and share the map, which they keep alive.
class QUARN_API VarMapIterator {
public:
  /// The next entry, or none once the walk is over (and on every later call).
  std::optional<VarMapEntry> next();

private:
  friend class VarMap;
  VarMapIterator(std::vector<std::string> keys, std::shared_ptr<const VarMap> varmap) noexcept
      : keys_(std::move(keys)), varmap_(std::move(varmap)) {}

  std::vector<std::string> keys_;
  std::int64_t index_ = 0;
  std::shared_ptr<const VarMap> varmap_;
};

/// A map held by the core ("quarn::varmap::VarMap") from string keys to core values:
/// objects, encoded numbers and strings, and callables.
///
/// Keys: a `const char*` or std::string reaches the core as it is (its own text); a
/// std::string_view is copied for the call, on the stack when it has fewer than 64 bytes.
/// String values: likewise, a `const char*` or std::string passes its own text, a
/// std::string_view is copied. Either
/// way the core sees the text only up to its first NUL character, so "a\0b" and "a" are the
/// same key.
///
/// What can be stored with set() or `map[key] = value`:
/// - an empty Any, nullptr, std::nullopt or a null std::shared_ptr: the key is removed;
/// - a std::shared_ptr to any QuarnObject: the object's own handle (the wrapper's reference
///   stays the wrapper's; the core map takes one of its own);
/// - std::int64_t (within the signed 32-bit range), float, double or a string: the value,
///   encoded by the core;
/// - a callable returning void and taking nothing; one std::int64_t, float, double,
///   std::string or std::shared_ptr<QuarnObject>; or one, two or three Any (const and
///   references allowed). It becomes a callback object that stays alive and callable until
///   the process ends, even once the key and every application reference are gone.
/// Other types are compile-time errors; inside an Any (checked at run time, where a
/// std::function of one of the nine shapes counts as a callable) they stop the process with
/// "Cannot encode type <name> - not a supported primitive or QuarnObject".
///
/// Reading gives an empty Any or a plain QuarnObject around the stored value, whatever was
/// stored. The wrapper holds no state but the handle: it takes no lock, and concurrent use
/// is exactly as safe as the core makes it.
class QUARN_API VarMap final : public QuarnObject, public std::enable_shared_from_this<VarMap> {
public:
  class Reference;
  class iterator;

  /// A new empty map (quarn_varmap_create).
  [[nodiscard]] static std::shared_ptr<VarMap> create();

  /// Library only (the pass key).
  VarMap(WrapperKey key, CoreHandle handle, bool owned = true) noexcept
      : QuarnObject(key, handle, owned) {}

  /// The value under `key`: empty, or a new plain QuarnObject that owns the reference the
  /// core returned, whatever was stored. One core call.
  [[nodiscard]] Any get(const char* key) const;
  /// As get(const char*), the key copied for the call.
  [[nodiscard]] Any get(std::string_view key) const {
    detail::NulTerminated const text(key);
    return get(text.c_str());
  }
  // A std::string needs no copy: c_str() already is the text the core sees (up to the first
  // NUL), as for the std::string_view forms.
  [[nodiscard]] Any get(const std::string& key) const { return get(key.c_str()); }

  /// Stores `value` under `key` (see the class comment for what it may be), replacing what
  /// was there; a value that means none removes the key. Its type is checked at compile time.
  template <class V>
  void set(const char* key, V&& value) {
    store(key, std::forward<V>(value));
  }
  /// As set(const char*, V), the key copied for the call.
  template <class V>
  void set(std::string_view key, V&& value) {
    detail::NulTerminated const text(key);
    store(text.c_str(), std::forward<V>(value));
  }
  /// Stores what `value` holds, classified at run time; an empty Any removes the key, a
  /// type that cannot be stored stops the process.
  void set(const char* key, const Any& value) { setAny(key, value); }
  /// As set(const char*, const Any&), the key copied for the call.
  void set(std::string_view key, const Any& value) {
    detail::NulTerminated const text(key);
    setAny(text.c_str(), value);
  }
  template <class V>
  void set(const std::string& key, V&& value) {
    store(key.c_str(), std::forward<V>(value));
  }
  void set(const std::string& key, const Any& value) { setAny(key.c_str(), value); }

  /// `map[key]` reads as an Any (get) and assigning to it stores (set). Use it within the
  /// expression: it refers to the key it was given.
  Reference operator[](const char* key) noexcept;
  /// As operator[](const char*); the proxy refers to the caller's text, not a copy.
  Reference operator[](std::string_view key) noexcept;
  Reference operator[](const std::string& key) noexcept;
  /// On a const map, `map[key]` is get(key).
  [[nodiscard]] Any operator[](const char* key) const { return get(key); }
  /// As get(key).
  [[nodiscard]] Any operator[](std::string_view key) const { return get(key); }
  [[nodiscard]] Any operator[](const std::string& key) const { return get(key.c_str()); }

  /// Whether the map holds `key`. One core call.
  [[nodiscard]] bool contains(const char* key) const {
    return (quarn_varmap_contains(handle(), key) & 1u) != 0;
  }
  /// As contains(const char*), the key copied for the call.
  [[nodiscard]] bool contains(std::string_view key) const {
    detail::NulTerminated const text(key);
    return contains(text.c_str());
  }
  [[nodiscard]] bool contains(const std::string& key) const { return contains(key.c_str()); }

  /// Removes the entry under `key`. One core call. A callable stored under it stays alive
  /// (see the class comment).
  void remove(const char* key) { quarn_varmap_remove(handle(), key); }
  /// As remove(const char*), the key copied for the call.
  void remove(std::string_view key) {
    detail::NulTerminated const text(key);
    remove(text.c_str());
  }
  void remove(const std::string& key) { remove(key.c_str()); }

  /// The keys in the core's order, read from the core on every call.
  [[nodiscard]] std::vector<std::string> keys() const;
  /// The number of entries. One core call.
  [[nodiscard]] std::int64_t count() const { return quarn_varmap_size(handle()); }
  /// Whether the map has no entries. One core call.
  [[nodiscard]] bool isEmpty() const { return quarn_varmap_size(handle()) == 0; }
  /// Removes every entry. One core call.
  void clear() { quarn_varmap_clear(handle()); }
  /// A new map holding the same entries; the values are shared, not copied
  /// (quarn_varmap_clone).
  [[nodiscard]] std::shared_ptr<VarMap> clone() const;
  /// "VarMap(count: N)".
  [[nodiscard]] std::string description() const;

  /// Runs the callable stored under `name` with up to three arguments, each an Any or a
  /// std::int64_t, float, double, string or std::shared_ptr to a QuarnObject. The callable
  /// receives them as the core decodes them. An exception it throws on this thread comes
  /// out of this call once the core has returned. An unknown name does nothing.
  template <class... A>
  void invokeNamedCallback(const char* name, A&&... args) const {
    invokeNamed(name, materialize(std::forward<A>(args))...);
  }
  /// As invokeNamedCallback(const char*, ...), the name copied for the call.
  template <class... A>
  void invokeNamedCallback(std::string_view name, A&&... args) const {
    invokeNamed(name, materialize(std::forward<A>(args))...);
  }
  template <class... A>
  void invokeNamedCallback(const std::string& name, A&&... args) const {
    invokeNamed(name.c_str(), materialize(std::forward<A>(args))...);
  }

  /// A walk over a snapshot of the keys (one quarn_varmap_keys exchange now); each value
  /// is read when its turn comes.
  [[nodiscard]] VarMapIterator makeIterator() const;
  /// For `for (const auto& [key, value] : *map)`; built on makeIterator().
  iterator begin() const;
  /// The end of a range-for: std::default_sentinel.
  std::default_sentinel_t end() const noexcept { return {}; }

private:
  template <class V>
  void store(const char* key, V&& value);
  template <class F>
  void storeCallable(const char* key, F&& callable);
  // Stores the callable of type F that `value` holds; for callables that arrive in an Any.
  template <class F>
  static void storeHeldCallable(VarMap& map, const char* key, const Any& value);
  [[noreturn]] static void refuseEmptyCallable();
  template <class Signature, class F>
  static CoreHandle callbackHandle(F&& callable);
  template <class T, class Param, class F>
  static SwiftCallback1::Closure adapt(F callable);
  template <class Closure, class F, class... P>
  static Closure passAny(F callable, detail::TypeList<P...>);
  template <class Name, class... A>
  void invokeNamed(Name name, A&&... args) const;
  // A `map[key]` argument is read first, so that the value lives for the whole call.
  template <class V>
  static decltype(auto) materialize(V&& value);
  template <class V>
  static detail::ArgumentHandle encodeArgument(V&& value);

  void setAny(const char* key, const Any& value);
  // A null pointer, or a wrapper around a null handle, removes the key.
  void storeObject(const char* key, const QuarnObject* object) {
    if (object != nullptr && object->cppHandle() != nullptr) {
      quarn_varmap_set(handle(), key, object->cppHandle());
    } else {
      remove(key);
    }
  }
  void storeEncoded(const char* key, CoreHandle encoded) {
    quarn_varmap_set(handle(), key, encoded);
    quarn_handle_release(encoded);  // the map holds a reference of its own now
  }
  static void adapterMismatch(const char* expected, const Any& value);

  static detail::ArgumentHandle encodeAny(const Any& value);
  static CoreHandle encodeObject(const QuarnObject* object);
  static CoreHandle encodeInt(std::int64_t value);
  static CoreHandle encodeFloat(float value);
  static CoreHandle encodeDouble(double value);
  static CoreHandle encodeText(const char* text);
  static CoreHandle encodeText(std::string_view text);

  void invokeEncoded(const char* name) const;
  void invokeEncoded(const char* name, CoreHandle arg1) const;
  void invokeEncoded(const char* name, CoreHandle arg1, CoreHandle arg2) const;
  void invokeEncoded(const char* name, CoreHandle arg1, CoreHandle arg2, CoreHandle arg3) const;
};

/// Writes map.description().
QUARN_API std::ostream& operator<<(std::ostream& out, const VarMap& map);

/// What `map[key]` gives on a non-const map: reading it is get(key), assigning to it is
/// set(key, value). It refers to the map and to the caller's key text, so it must not outlive
/// the expression.
class VarMap::Reference {
public:
  // Not copyable, so that `Any value = map[key]` reads the value instead of putting the
  // proxy itself into the Any.
  Reference(const Reference&) = delete;

  /// Reads the value: get(key).
  operator Any() const { return value(); }
  /// Reads the value: get(key).
  Any value() const { return byView_ ? map_.get(view_) : map_.get(key_); }

  /// Stores `value`: set(key, value).
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, Reference>)
  Reference& operator=(V&& value) {
    if (byView_) {
      map_.set(view_, std::forward<V>(value));
    } else {
      map_.set(key_, std::forward<V>(value));  // a null key goes to the core as null
    }
    return *this;
  }
  /// Also `map[key] = {}`, which removes the key.
  // NOLINTNEXTLINE(misc-unconventional-assign-operator): the template returns *this
  Reference& operator=(const Any& value) { return operator=<const Any&>(value); }
  /// `a[k] = b[j]` stores what b[j] reads; `a[k] = a[k]` stores the value it already has.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,misc-unconventional-assign-operator)
  Reference& operator=(const Reference& other) { return *this = other.value(); }

private:
  friend class VarMap;
  Reference(VarMap& map, const char* key) noexcept : map_(map), key_(key) {}
  Reference(VarMap& map, std::string_view key) noexcept : map_(map), view_(key), byView_(true) {}

  VarMap& map_;
  const char* key_ = nullptr;
  std::string_view view_;
  bool byView_ = false;
};

inline VarMap::Reference VarMap::operator[](const char* key) noexcept {
  return Reference(*this, key);
}
inline VarMap::Reference VarMap::operator[](std::string_view key) noexcept {
  return Reference(*this, key);
}
inline VarMap::Reference VarMap::operator[](const std::string& key) noexcept {
  return Reference(*this, key.c_str());
}

/// Input iterator over a VarMap for range-for; ends at std::default_sentinel.
class VarMap::iterator {
public:
  using value_type = VarMapEntry;
  using difference_type = std::ptrdiff_t;
  using reference = const VarMapEntry&;
  using pointer = const VarMapEntry*;
  using iterator_category = std::input_iterator_tag;

  /// An iterator that is already at the end.
  iterator() = default;

  /// The current entry; valid until the next increment.
  const VarMapEntry& operator*() const noexcept { return *current_; }
  /// The current entry's members.
  const VarMapEntry* operator->() const noexcept { return &*current_; }
  /// Moves to the next key of the snapshot, reading its value (one core call).
  iterator& operator++() {
    current_ = walk_->next();
    return *this;
  }
  /// As ++it; an input iterator has no earlier position to return.
  void operator++(int) { ++*this; }
  /// Whether the walk is over.
  friend bool operator==(const iterator& it, std::default_sentinel_t) noexcept {
    return !it.current_.has_value();
  }

private:
  friend class VarMap;
  explicit iterator(VarMapIterator walk) : walk_(std::move(walk)) { current_ = walk_->next(); }

  std::optional<VarMapIterator> walk_;
  std::optional<VarMapEntry> current_;
};

inline VarMap::iterator VarMap::begin() const { return iterator(makeIterator()); }

template <class V>
void VarMap::store(const char* key, V&& value) {
  using T = std::remove_cvref_t<V>;
  constexpr detail::ValueKind kind = detail::valueKindOf<T>();
  if constexpr (std::is_same_v<T, Reference>) {
    setAny(key, value.value());
  } else if constexpr (kind == detail::ValueKind::any) {
    setAny(key, value);
  } else if constexpr (kind == detail::ValueKind::none) {
    remove(key);
  } else if constexpr (kind == detail::ValueKind::object) {
    storeObject(key, value.get());
  } else if constexpr (kind == detail::ValueKind::int64) {
    storeEncoded(key, encodeInt(value));
  } else if constexpr (kind == detail::ValueKind::float32) {
    storeEncoded(key, encodeFloat(value));
  } else if constexpr (kind == detail::ValueKind::float64) {
    storeEncoded(key, encodeDouble(value));
  } else if constexpr (kind == detail::ValueKind::text) {
    storeEncoded(key, encodeText(detail::textOf(value)));
  } else if constexpr (kind == detail::ValueKind::callable) {
    storeCallable(key, std::forward<V>(value));
  } else if constexpr (kind == detail::ValueKind::unknownClass) {
    static_assert(detail::alwaysFalse<T>,
                  "VarMap cannot store this type: a callable needs a single, non-template call "
                  "operator (generic lambdas and overloaded operator() are not accepted)");
  } else {
    static_assert(detail::alwaysFalse<T>,
                  "VarMap stores only std::int64_t, float, double, strings, std::shared_ptr to a "
                  "QuarnObject, Any, nullptr/std::nullopt and callables (int, long long, "
                  "unsigned, bool and char are not std::int64_t: convert explicitly)");
  }
}

template <class F>
void VarMap::storeCallable(const char* key, F&& callable) {
  using Fn = std::decay_t<F>;
  using Signature = detail::CallSignature<Fn>;
  static_assert(std::is_void_v<typename Signature::Result>,
                "A callable stored in a VarMap must return void");
  static_assert(Signature::shape != detail::CallableShape::unsupported,
                "A callable stored in a VarMap must take nothing; or one std::int64_t, float, "
                "double, std::string, std::shared_ptr<QuarnObject> or Any; or two or three Any "
                "(const and references allowed)");
  static_assert(std::is_copy_constructible_v<Fn>,
                "A callable stored in a VarMap must be copy-constructible");
  if constexpr (std::is_void_v<typename Signature::Result> &&
                Signature::shape != detail::CallableShape::unsupported &&
                std::is_copy_constructible_v<Fn>) {
    if (detail::isEmptyCallable(callable)) {
      refuseEmptyCallable();
    }
    // The setter's own reference to the callback object goes before the store; the
    // manager's table keeps the object alive.
    CoreHandle const callback = callbackHandle<Signature>(std::forward<F>(callable));
    quarn_varmap_set(handle(), key, callback);
  }
}

template <class Signature, class F>
CoreHandle VarMap::callbackHandle(F&& callable) {
  using Fn = std::decay_t<F>;
  using Shape = detail::CallableShape;
  using Params = typename Signature::Params;
  constexpr Shape shape = Signature::shape;
  if constexpr (shape == Shape::none) {
    return SwiftCallback::create(SwiftCallback::Closure(std::forward<F>(callable)))->cppHandle();
  } else if constexpr (shape == Shape::any1) {
    return SwiftCallback1::create(
               passAny<SwiftCallback1::Closure>(Fn(std::forward<F>(callable)), Params{}))
        ->cppHandle();
  } else if constexpr (shape == Shape::any2) {
    return SwiftCallback2::create(
               passAny<SwiftCallback2::Closure>(Fn(std::forward<F>(callable)), Params{}))
        ->cppHandle();
  } else if constexpr (shape == Shape::any3) {
    return SwiftCallback3::create(
               passAny<SwiftCallback3::Closure>(Fn(std::forward<F>(callable)), Params{}))
        ->cppHandle();
  } else {
    using Param = typename detail::FirstOf<Params>::type;  // as declared
    using T = std::remove_cvref_t<Param>;
    return SwiftCallback1::create(adapt<T, Param>(Fn(std::forward<F>(callable))))->cppHandle();
  }
}

// The callable itself when it takes the Any values as they come; else a forwarding lambda
// (for parameters such as Any&).
template <class Closure, class F, class... P>
Closure VarMap::passAny(F callable, detail::TypeList<P...>) {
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
SwiftCallback1::Closure VarMap::adapt(F callable) {
  // Any&&: the decoded value is used where it is, not moved into a parameter of its own.
  return [callable = std::move(callable)](Any&& value) mutable {
    if (T* typed = std::any_cast<T>(&value)) {
      callable(std::forward<Param>(*typed));
      return;
    }
    constexpr const char* expected = std::is_same_v<T, std::int64_t>  ? "int64"
                                     : std::is_same_v<T, float>       ? "float"
                                     : std::is_same_v<T, double>      ? "double"
                                     : std::is_same_v<T, std::string> ? "string"
                                                                      : "QuarnObject";
    adapterMismatch(expected, value);
  };
}

template <class Name, class... A>
void VarMap::invokeNamed(Name name, A&&... args) const {
  static_assert(sizeof...(A) <= 3, "invokeNamedCallback takes at most three arguments");
  // A braced list is evaluated left to right: the arguments are encoded in order. Each
  // element gives back what was encoded for it when the array goes, however this returns.
  std::array<detail::ArgumentHandle, sizeof...(A)> const encoded{
      encodeArgument(std::forward<A>(args))...};
  detail::NulTerminated const text(name);
  if constexpr (sizeof...(A) == 0) {
    invokeEncoded(text.c_str());
  } else if constexpr (sizeof...(A) == 1) {
    invokeEncoded(text.c_str(), encoded[0].get());
  } else if constexpr (sizeof...(A) == 2) {
    invokeEncoded(text.c_str(), encoded[0].get(), encoded[1].get());
  } else if constexpr (sizeof...(A) == 3) {
    invokeEncoded(text.c_str(), encoded[0].get(), encoded[1].get(), encoded[2].get());
  }
}

template <class V>
decltype(auto) VarMap::materialize(V&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<V>, Reference>) {
    return value.value();
  } else {
    return std::forward<V>(value);
  }
}

template <class V>
detail::ArgumentHandle VarMap::encodeArgument(V&& value) {
  using T = std::remove_cvref_t<V>;
  using detail::ArgumentHandle;
  constexpr detail::ValueKind kind = detail::valueKindOf<T>();
  if constexpr (kind == detail::ValueKind::any) {
    return encodeAny(value);
  } else if constexpr (kind == detail::ValueKind::object) {
    return ArgumentHandle::borrowed(encodeObject(value.get()));
  } else if constexpr (kind == detail::ValueKind::int64) {
    return ArgumentHandle::encoded(encodeInt(value));
  } else if constexpr (kind == detail::ValueKind::float32) {
    return ArgumentHandle::encoded(encodeFloat(value));
  } else if constexpr (kind == detail::ValueKind::float64) {
    return ArgumentHandle::encoded(encodeDouble(value));
  } else if constexpr (kind == detail::ValueKind::text) {
    return ArgumentHandle::encoded(encodeText(detail::textOf(value)));
  } else {
    static_assert(detail::alwaysFalse<T>,
                  "invokeNamedCallback arguments must be Any, std::int64_t, float, double, a "
                  "string or a std::shared_ptr to a QuarnObject (int, long long, unsigned, bool "
                  "and char are not std::int64_t: convert explicitly)");
    return ArgumentHandle::borrowed(nullptr);
  }
}

}  // namespace quarn
