// SPDX-License-Identifier: MIT
#pragma once

// The library functions behind VarMap's templates: one per kind of value, each making the
// core calls for it. Keys and texts are NUL-terminated (detail/Key.hpp makes them so).

#include <QuarnCore/ObjectWrapper.hpp>

#include <quarn_core.h>

#include <cstdint>
#include <string_view>

namespace quarn::detail {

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

// Storing `value` under `key` in `map`. Numbers and texts become core values first; an
// integer outside the signed 32-bit range or a null text stops the process. A null object, or
// one around a null handle, removes the key; so does an empty Any. An Any is classified here,
// at run time; what it cannot hold stops the process ("Cannot encode type ...").
QUARN_API void storeInt(CoreHandle map, const char* key, std::int64_t value);
QUARN_API void storeFloat(CoreHandle map, const char* key, float value);
QUARN_API void storeDouble(CoreHandle map, const char* key, double value);
QUARN_API void storeText(CoreHandle map, const char* key, const char* text);
QUARN_API void storeText(CoreHandle map, const char* key, std::string_view text);
QUARN_API void storeObject(CoreHandle map, const char* key, const QuarnObject* object);
QUARN_API void storeAny(CoreHandle map, const char* key, const Any& value);

// An argument for an invocation, with the same rules; a null object (or one around a null
// handle) stops the process, as does an empty Any.
QUARN_API ArgumentHandle encodeInt(std::int64_t value);
QUARN_API ArgumentHandle encodeFloat(float value);
QUARN_API ArgumentHandle encodeDouble(double value);
QUARN_API ArgumentHandle encodeText(const char* text);
QUARN_API ArgumentHandle encodeText(std::string_view text);
QUARN_API ArgumentHandle encodeObject(const QuarnObject* object);
QUARN_API ArgumentHandle encodeAny(const Any& value);

/// A typed callable given a value of another kind: one warning line, "Warning: callable
/// taking <expected> was given <kind>; not run".
QUARN_API void adapterMismatch(const char* expected, const Any& value);

}  // namespace quarn::detail
