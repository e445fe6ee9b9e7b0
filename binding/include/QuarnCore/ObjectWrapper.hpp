// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// QuarnObject, the base of every wrapper of a core object, and the dynamic value Any.

#include <QuarnCore/Export.hpp>
#include <QuarnCore/detail/ValueKinds.hpp>

#include <quarn_core.h>

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace quarn {

/// A dynamic value: empty, a number, a string, a wrapper object or a callable.
using Any = std::any;

namespace detail {
struct LibraryAccess;
}

/// Pass key of the wrapper constructors that adopt or borrow an existing handle.
/// Only library code can make one, so application code cannot build a wrapper
/// of a subclass around an arbitrary handle.
class WrapperKey {
  WrapperKey() = default;
  friend struct detail::LibraryAccess;
};

/// Base of every wrapper of a core object: holds one handle and, when it owns it,
/// gives its one reference back exactly once, in the destructor.
/// Always held through std::shared_ptr; neither copyable nor movable.
class QUARN_API QuarnObject {
public:
  /// Wraps `handle`. With `owned` true the wrapper adopts one reference the caller
  /// already holds (given back before std::bad_alloc leaves, should the wrapper not be
  /// made, as std::shared_ptr's own constructor does); with `owned` false the caller keeps
  /// the object alive for the wrapper's whole life. No core call but that release. A null handle
  /// makes a null object: dropping it makes no core call, storing it removes the key, passing it as
  /// an argument is fatal.
  static std::shared_ptr<QuarnObject> create(CoreHandle handle, bool owned = true);

  /// Library only (the pass key); applications use create() or a subclass's factory.
  QuarnObject(WrapperKey, CoreHandle handle, bool owned = true) noexcept
      : handle_(handle), ownsHandle_(owned) {}
  QuarnObject(const QuarnObject&) = delete;
  QuarnObject& operator=(const QuarnObject&) = delete;
  /// Gives the one reference back (quarn_handle_release) if the wrapper owns it. Any thread.
  virtual ~QuarnObject();

  /// The core's type name of the object, read from the core on every call; "" if none, and
  /// "" without a core call for a null object.
  std::string typeName() const;
  /// The core's reference count of the object, read from the core on every call.
  std::int64_t useCount() const { return quarn_handle_use_count(handle_); }  // [C15]
  /// The wrapped handle. Takes no reference: ownership stays with the wrapper.
  CoreHandle cppHandle() const noexcept { return handle_; }

  /// The object read back as what it is, converting nothing, exactly as a callable taking
  /// Any would receive it: for <!-- kinds: encoded -->`std::int64_t`, `float`, `double` and
  /// `std::string`<!-- /kinds --> a std::optional, holding the value when the decode order
  /// (<!-- kinds: all -->integer, float, double, string, object<!-- /kinds -->) gives exactly
  /// that kind; for quarn::Any the value as a callable taking Any
  /// receives it; for a wrapper class (vec3, vec4, mat4, Timer, VarMap) a std::shared_ptr to
  /// a wrapper of that class around the same core object, with a reference of its own, when
  /// it decodes as none of the kinds before objects and the core's type name is that class's, else
  /// null. A wrapper around a null handle reads as nothing, with no core call.
  template <class T>
  auto as() const {
    static_assert(!std::is_same_v<T, QuarnObject>, "the object already is a QuarnObject");
    if (handle_ == nullptr) {
      return decltype(detail::readBack<T>(nullptr)){};
    }
    return detail::readBack<T>(handle_);
  }

protected:
  /// The wrapped handle, for the subclasses' core calls.
  CoreHandle handle() const noexcept { return handle_; }

private:
  friend struct detail::LibraryAccess;

  CoreHandle const handle_;
  bool const ownsHandle_;
};

}  // namespace quarn
