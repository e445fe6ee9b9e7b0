// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// Key: keys and names as VarMap takes them.

#include <QuarnCore/detail/NulTerminated.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

/// A key or callable name: a `const char*` or a std::string passes its own text to the core;
/// a std::string_view is copied for the call (on the stack when shorter than 64 bytes). Only
/// a null `const char*` (or nullptr) is the null key, which the core refuses; an empty or
/// default std::string_view is the key "". The core reads a key up to its first NUL, so
/// "a\0b" and "a" are the same key. Refers to the caller's text: use it within the call.
class Key {
public:
  /// The text up to its NUL, passed to the core as it is; null is the null key.
  Key(const char* text) noexcept : text_(text) {}  // NOLINT: implicit
  /// The null key, which the core refuses.
  Key(std::nullptr_t) noexcept : Key(static_cast<const char*>(nullptr)) {}  // NOLINT: implicit
  /// The string's own text (c_str()), passed to the core as it is.
  Key(const std::string& text) noexcept  // NOLINT(google-explicit-constructor)
      : text_(text.c_str()) {}
  /// The view's characters, copied for the call; an empty view is the key "".
  Key(std::string_view text) noexcept  // NOLINT(google-explicit-constructor)
      : text_(text.data()), size_(text.size()) {}

  /// Whether the text is already NUL-terminated (a `const char*` or a std::string).
  bool terminated() const noexcept { return size_ == kTerminated; }
  /// The `const char*` or std::string text as given; for a view, its first character.
  const char* data() const noexcept { return text_; }
  /// A view's length (a `const char*` key is read up to its NUL).
  std::size_t viewSize() const noexcept { return terminated() ? 0 : size_; }

private:
  // No view is this long; two words, so that a Key travels in registers.
  static constexpr std::size_t kTerminated = static_cast<std::size_t>(-1);

  const char* text_;
  std::size_t size_ = kTerminated;
};

namespace detail {

/// Runs `use` with the key's text as the core reads it: a terminated text itself, with no
/// copy; a view copied as NulTerminated does.
template <class Use>
decltype(auto) withText(Key key, Use&& use) {
  if (key.terminated()) {
    return use(key.data());
  }
  NulTerminated const copy(std::string_view(key.data(), key.viewSize()));
  return use(copy.c_str());
}

/// The key's bytes as the core reads them, up to the first NUL, for core calls that take the
/// length; the null key has a null data(), every other key (the empty one too) a text.
inline std::string_view bytesOf(Key key) noexcept {
  if (key.terminated()) {
    return key.data() != nullptr ? std::string_view(key.data()) : std::string_view();
  }
  std::string_view const view(key.data() != nullptr ? key.data() : "", key.viewSize());
  return view.substr(0, view.find('\0'));
}

}  // namespace detail
}  // namespace quarn
