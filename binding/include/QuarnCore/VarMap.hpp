// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// VarMap, the core's map from string keys to values and callables, with its element
/// proxy and its iteration.

#include <QuarnCore/Export.hpp>
#include <QuarnCore/Key.hpp>
#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/detail/CallableStore.hpp>
#include <QuarnCore/detail/CallableTraits.hpp>
#include <QuarnCore/detail/ValueKinds.hpp>

#include <quarn_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn {

class VarMap;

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
/// Keys and names are a quarn::Key: a `const char*` or std::string reaches the core as it is
/// (its own text); a std::string_view is copied for the call, on the stack when it has fewer
/// than 64 bytes. String values: likewise. Either way the core sees the text only up to its
/// first NUL character, so "a\0b" and "a" are the same key.
///
/// What can be stored with set() or `map[key] = value`:
/// - an empty Any, nullptr, std::nullopt or a null std::shared_ptr, also inside an Any: the
///   key is removed;
/// - a std::shared_ptr to any QuarnObject: the object's own handle (the wrapper's reference
///   stays the wrapper's; the core map takes one of its own);
/// - <!-- kinds: encoded -->std::int64_t (within the signed 32-bit range), float, double or a
///   string<!-- /kinds -->: the value, encoded by the core;
/// - a callable returning void and taking nothing; one <!-- kinds: all -->std::int64_t, float,
///   double, std::string or std::shared_ptr<QuarnObject><!-- /kinds -->; or one, two or three Any
///   (const and references allowed). It becomes a callback object that stays alive and callable
///   until the process ends, even once the key and every application reference are gone. The object
///   keeps the callable it is given and never copies it, so a move-only one is stored when moved in
///   (std::move); inside an Any a callable must be copyable.
/// Other types are compile-time errors; inside an Any (checked at run time, where a
/// std::function of one of these shapes counts as a callable) they stop the process with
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
  [[nodiscard]] Any get(Key key) const {
    return detail::withText(key, [this](const char* text) { return getValue(text); });
  }

  /// The value under `key` read back as what it is: get(key) followed by as<T>() (see
  /// QuarnObject::as), and nothing, an empty Any or null when the key is absent.
  /// getAs<QuarnObject> gives the plain wrapper that get() puts in its Any, without the Any.
  template <class T>
  [[nodiscard]] auto getAs(Key key) const;

  /// Stores `value` under `key` (see the class comment for what it may be), replacing what
  /// was there; a value that means none removes the key. Its type is checked at compile time.
  template <class V>
  void set(Key key, V&& value) {
    detail::withText(key, [&](const char* text) { store(text, std::forward<V>(value)); });
  }
  /// Stores what `value` holds, classified at run time; an empty Any removes the key, a
  /// type that cannot be stored stops the process.
  void set(Key key, const Any& value) {
    detail::withText(key, [&](const char* text) { detail::storeAny(handle(), text, value); });
  }

  /// `map[key]` reads as an Any (get) and assigning to it stores (set). Use it within the
  /// expression: it refers to the caller's key text, not a copy.
  Reference operator[](Key key) noexcept;
  /// On a const map, `map[key]` is get(key).
  [[nodiscard]] Any operator[](Key key) const { return get(key); }

  // contains, remove, count, isEmpty and clear are the core's answers [C19].

  /// Whether the map holds `key`. One core call.
  [[nodiscard]] bool contains(Key key) const {
    return detail::withText(key, [this](const char* text) {
      return (quarn_varmap_contains(handle(), text) & 1u) != 0;
    });
  }

  /// Removes the entry under `key`. One core call. A callable stored under it stays alive
  /// (see the class comment).
  void remove(Key key) {
    detail::withText(key, [this](const char* text) { quarn_varmap_remove(handle(), text); });
  }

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
  /// <!-- kinds: all -->std::int64_t, float, double, string or std::shared_ptr to a
  /// QuarnObject<!-- /kinds -->. The callable
  /// receives them as the core decodes them. They are read and encoded left to right (so
  /// `m["a"]` before `m["b"]`). An exception it throws on this thread comes
  /// out of this call once the core has returned. An unknown name does nothing. The core
  /// only borrows the arguments: what was encoded for the call is given back after it.
  template <class... A>
  void invokeNamedCallback(Key name, A&&... args) const {
    // A braced list is evaluated left to right: `m["a"], m["b"]` read a, then b.
    std::tuple<decltype(materialize(std::forward<A>(args)))...> materialized{
        materialize(std::forward<A>(args))...};
    std::apply(
        [&](auto&&... values) { invokeNamed(name, std::forward<decltype(values)>(values)...); },
        std::move(materialized));
  }

  /// A walk over a snapshot of the keys (one quarn_varmap_keys exchange now); each value
  /// is read when its turn comes.
  [[nodiscard]] VarMapIterator makeIterator() const;
  /// For `for (const auto& [key, value] : *map)`; built on makeIterator().
  iterator begin() const;
  /// The end of a range-for: std::default_sentinel.
  std::default_sentinel_t end() const noexcept { return {}; }

private:
  Any getValue(const char* key) const;
  std::shared_ptr<QuarnObject> getObject(const char* key) const;
  template <class V>
  void store(const char* key, V&& value);
  template <class... A>
  void invokeNamed(Key name, A&&... args) const;
  // A `map[key]` argument is read first, so that the value lives for the whole call.
  template <class V>
  static decltype(auto) materialize(V&& value);
  template <class V>
  static detail::ArgumentHandle encodeArgument(V&& value);

  // Each runs the core call inside a scope that collects what the fired callables throw on
  // this thread, and rethrows the first of it once the core has returned.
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
  Any value() const { return map_.get(key_); }

  /// Stores `value`: set(key, value).
  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, Reference>)
  Reference& operator=(V&& value) {
    map_.set(key_, std::forward<V>(value));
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
  Reference(VarMap& map, Key key) noexcept : map_(map), key_(key) {}

  VarMap& map_;
  Key key_;
};

inline VarMap::Reference VarMap::operator[](Key key) noexcept { return Reference(*this, key); }

/// Input iterator over a VarMap for range-for; ends at std::default_sentinel.
class VarMap::iterator {
public:
  using value_type = VarMapEntry;                     ///< What the walk visits.
  using difference_type = std::ptrdiff_t;             ///< As every iterator has.
  using reference = const VarMapEntry&;               ///< What `*it` gives.
  using pointer = const VarMapEntry*;                 ///< What `it->` reaches.
  using iterator_category = std::input_iterator_tag;  ///< One pass, as the snapshot is walked.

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

// Each kind of value makes its core calls (a map's own object: one library call).
template <class V>
void VarMap::store(const char* key, V&& value) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, Reference>) {
    detail::storeAny(handle(), key, value.value());
  } else if constexpr (std::is_same_v<T, Any>) {
    detail::storeAny(handle(), key, value);
  } else if constexpr (detail::isIn<T, detail::NoneSpellings>) {
    quarn_varmap_remove(handle(), key);
  } else if constexpr (detail::isValueKind<T>) {
    detail::storeValue<detail::KindOf<T>>(handle(), key, value);
  } else if constexpr (detail::CallSignature<std::decay_t<T>>::kKnown) {
    detail::storeCallable(handle(), key, std::forward<V>(value));
  } else if constexpr (std::is_class_v<T> && detail::hasCallOperator<T>) {
    static_assert(detail::alwaysFalse<T>,
                  "VarMap cannot store this type: a callable needs a single, non-template call "
                  "operator (generic lambdas and overloaded operator() are not accepted)");
  } else if constexpr (std::is_class_v<T>) {
    static_assert(detail::alwaysFalse<T>,
                  "VarMap cannot store this class type. It stores " /* kinds: all */
                  "std::int64_t, float, double, a string, a std::shared_ptr to a QuarnObject"
                  /* /kinds */ ", an Any, nullptr/std::nullopt (to "
                  "remove the key) or a callable: store a std::optional's value (*value) or "
                  "std::nullopt, and a container's elements one by one or in a nested VarMap");
  } else if constexpr (detail::isOtherInteger<T>) {
    (void)detail::NotThe64BitSignedInteger<T>{};
  } else {
    static_assert(detail::alwaysFalse<T>,
                  "VarMap stores only " /* kinds: all */
                  "std::int64_t, float, double, strings, std::shared_ptr to a QuarnObject"
                  /* /kinds */ ", Any, nullptr/std::nullopt and callables");
  }
}

template <class T>
auto VarMap::getAs(Key key) const {
  using Kind = typename detail::ReadKindOf<T>::type;
  if constexpr (!std::is_void_v<Kind> && detail::ReadsInPlace<Kind>) {
    // Read in place where the core can: no reference taken, so no write to the value's count.
    std::optional<typename Kind::Type> read;
    if (detail::readInPlace(handle(), detail::bytesOf(key), read)) {
      return read ? std::optional<T>(*read) : std::optional<T>();
    }
  }
  return detail::withText(key, [this](const char* text) {
    if constexpr (std::is_same_v<T, QuarnObject>) {
      return getObject(text);
    } else {
      using Result = decltype(detail::readBack<T>(nullptr));
      // The map's value, with the reference the core returned for this read only [C19].
      struct Read {
        CoreHandle value;
        ~Read() {
          if (value != nullptr) {
            quarn_handle_release(value);
          }
        }
      } const read{quarn_varmap_get(handle(), text)};
      if (read.value == nullptr) {
        return Result{};
      }
      return detail::readBack<T>(read.value);
    }
  });
}

template <class... A>
void VarMap::invokeNamed(Key name, A&&... args) const {
  static_assert(sizeof...(A) <= 3, "invokeNamedCallback takes at most three arguments");
  // A braced list is evaluated left to right: the arguments are encoded in order. Each
  // element gives back what was encoded for it when the array goes, however this returns.
  std::array<detail::ArgumentHandle, sizeof...(A)> const encoded{
      encodeArgument(std::forward<A>(args))...};
  detail::withText(name, [&](const char* text) {
    if constexpr (sizeof...(A) == 0) {
      invokeEncoded(text);
    } else if constexpr (sizeof...(A) == 1) {
      invokeEncoded(text, encoded[0].get());
    } else if constexpr (sizeof...(A) == 2) {
      invokeEncoded(text, encoded[0].get(), encoded[1].get());
    } else if constexpr (sizeof...(A) == 3) {
      invokeEncoded(text, encoded[0].get(), encoded[1].get(), encoded[2].get());
    }
  });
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
  if constexpr (std::is_same_v<T, Any>) {
    return detail::encodeAny(value);
  } else if constexpr (detail::isValueKind<T>) {
    return detail::encodeValue<detail::KindOf<T>>(value);
  } else if constexpr (detail::isOtherInteger<T>) {
    (void)detail::NotThe64BitSignedInteger<T>{};
    return detail::ArgumentHandle::borrowed(nullptr);
  } else {
    static_assert(detail::alwaysFalse<T>,
                  "invokeNamedCallback arguments must be Any, " /* kinds: all */
                  "std::int64_t, float, double, a string or a std::shared_ptr to a QuarnObject"
                  /* /kinds */);
    return detail::ArgumentHandle::borrowed(nullptr);
  }
}

}  // namespace quarn
