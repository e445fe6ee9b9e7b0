// SPDX-License-Identifier: MIT
#pragma once

// Picks the wrapper class of a handle by the core's type name, and tells which library class
// an Any holds a std::shared_ptr to. Internal. It knows no class but QuarnObject: each family
// registers its own (BuiltinTypes.hpp).

#include <QuarnCore/ObjectWrapper.hpp>

#include "LibraryAccess.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>

namespace quarn::detail {

class QuarnObjectRegistry {
public:
  /// Makes a wrapper that adopts `handle` (owned) or borrows it.
  using Factory = std::function<std::shared_ptr<QuarnObject>(CoreHandle handle, bool owned)>;

  /// The one registry, built with the library's own classes on first use (thread-safe).
  static QuarnObjectRegistry& shared();

  /// Stores `factory` under the exact `typeName`; the last registration wins.
  /// Only the construction of a registry calls it, so that lookups need no lock.
  void registerType(std::string typeName, Factory factory);

  /// Registers the wrapper class T: an Any holding a std::shared_ptr to T (or to const T) is
  /// an object, and, given a type name, handles of that type are wrapped as T.
  template <class T>
  void registerClass(const char* typeName = nullptr) {
    probes_.insert_or_assign(typeid(std::shared_ptr<T>), &objectIn<T>);
    probes_.insert_or_assign(typeid(std::shared_ptr<const T>), &objectIn<const T>);
    // The callback classes cannot be made around a handle, and have no type name.
    if constexpr (std::is_constructible_v<T, WrapperKey, CoreHandle, bool>) {
      if (typeName != nullptr) {
        classNames_.insert_or_assign(typeid(T), typeName);
        // Passes the handle and the owned flag through unchanged and calls no core function.
        registerType(typeName, [](CoreHandle handle, bool owned) -> std::shared_ptr<QuarnObject> {
          return LibraryAccess::wrap<T>(handle, owned);
        });
      }
    }
  }

  /// A wrapper that owns a new reference to the object (taken with quarn_handle_retain),
  /// of the class registered for its type name, else a plain QuarnObject. The caller's
  /// handle is neither used up nor released.
  std::shared_ptr<QuarnObject> wrap(CoreHandle handle) const;

  /// A wrapper of `wrapperClass` around the object, with a reference of its own (taken with
  /// quarn_handle_retain), when the core's type name is the one that class is registered
  /// under; else null, and no reference is taken.
  std::shared_ptr<QuarnObject> wrapAs(CoreHandle handle, const std::type_info& wrapperClass) const;

  /// Whether `value` holds a std::shared_ptr to a registered class (QuarnObject included);
  /// if so, the object (possibly null) goes to `object`.
  bool holdsObject(const Any& value, const QuarnObject*& object) const;

  /// The number of type names registered.
  std::size_t size() const noexcept { return factories_.size(); }

  QuarnObjectRegistry(const QuarnObjectRegistry&) = delete;
  QuarnObjectRegistry& operator=(const QuarnObjectRegistry&) = delete;

private:
  friend struct RegistryTesting;  // tests build private registries to register into

  using Probe = const QuarnObject* (*)(const Any& value);

  QuarnObjectRegistry();

  template <class T>
  static const QuarnObject* objectIn(const Any& value) {
    return std::any_cast<std::shared_ptr<T>>(&value)->get();
  }

  std::unordered_map<std::string, Factory> factories_;
  std::unordered_map<std::type_index, Probe> probes_;
  std::unordered_map<std::type_index, std::string> classNames_;  // the type name of each class
};

}  // namespace quarn::detail
