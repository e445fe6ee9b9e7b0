// SPDX-License-Identifier: MIT
#pragma once

// Library-only access to wrapper internals. Not installed.

#include "Diagnostics.hpp"

#include <QuarnCore/ObjectWrapper.hpp>
#include <QuarnCore/detail/CallableStore.hpp>

#include "WrapperAllocator.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace quarn::detail {

struct LibraryAccess {
  static WrapperKey key() noexcept { return WrapperKey{}; }

  static CoreHandle handleOf(const QuarnObject& object) noexcept { return object.handle_; }

  /// Every wrapper the library makes around a handle is made here: `owned` true adopts
  /// the one reference the caller holds, `owned` false borrows the handle. One block holds
  /// the object and its shared_ptr control block (see WrapperAllocator.hpp). Out of memory,
  /// an adopted reference goes back before std::bad_alloc leaves, as std::shared_ptr's own
  /// constructor disposes of what it was to own.
  template <class T>
  static std::shared_ptr<T> wrap(CoreHandle handle, bool owned = true) {
    ReleaseUnlessOwned adopted(owned ? handle : nullptr);
    auto wrapper = std::allocate_shared<T>(WrapperAllocator<T>{}, WrapperKey{}, handle, owned);
    adopted.handle = nullptr;
    return wrapper;
  }

  /// A callback object owning `handle`, the core's callback object with the id `id`, and
  /// holding `closure`; made like every other wrapper.
  template <class T, class Closure>
  static std::shared_ptr<T> wrapCallback(CoreHandle handle, std::uint64_t id, Closure&& closure) {
    ReleaseUnlessOwned adopted(handle);
    auto wrapper = std::allocate_shared<T>(WrapperAllocator<T>{}, WrapperKey{}, handle, id,
                                           std::forward<Closure>(closure));
    adopted.handle = nullptr;
    return wrapper;
  }
};

/// Adopts the reference a core function just returned.
template <class T>
std::shared_ptr<T> adopt(CoreHandle handle) {
  return LibraryAccess::wrap<T>(handle, true);
}

/// Adopts the new object a creating core function returned; null stops the process with a
/// message naming that function.
// [C1]: the handle a creating function returns is the caller's one reference, null only when
// the core could not make the object.
template <class T>
std::shared_ptr<T> adoptCreated(CoreHandle handle, const char* coreFunction) {
  return adopt<T>(requireCreated(handle, coreFunction));
}

}  // namespace quarn::detail
