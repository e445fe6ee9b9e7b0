#pragma once

// Picks the wrapper class of a handle by the core's type name. Internal: only the
// decoding of callback arguments uses it.

#include <QuarnCore/ObjectWrapper.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace quarn::detail {

class QuarnObjectRegistry {
public:
  /// Makes a wrapper that adopts `handle` (owned) or borrows it.
  using Factory = std::function<std::shared_ptr<QuarnObject>(CoreHandle handle, bool owned)>;

  /// The one registry, built with the library's own types on first use (thread-safe).
  static QuarnObjectRegistry& shared();

  /// Stores `factory` under the exact `typeName`; the last registration wins.
  /// Only the construction of shared() calls it, so that lookups need no lock.
  void registerType(std::string typeName, Factory factory);

  /// A wrapper that owns a new reference to the object (taken with quarn_handle_retain),
  /// of the class registered for its type name, else a plain QuarnObject. The caller's
  /// handle is neither used up nor released.
  std::shared_ptr<QuarnObject> wrap(CoreHandle handle) const;

  std::size_t size() const noexcept { return factories_.size(); }

  QuarnObjectRegistry(const QuarnObjectRegistry&) = delete;
  QuarnObjectRegistry& operator=(const QuarnObjectRegistry&) = delete;

private:
  friend struct RegistryTesting;  // tests build private registries to register into

  QuarnObjectRegistry();
  void registerAllTypes();

  std::unordered_map<std::string, Factory> factories_;
};

}  // namespace quarn::detail
