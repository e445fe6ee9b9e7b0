// SPDX-License-Identifier: MIT
#include <QuarnCore/SwiftCallback.hpp>

#include "BuiltinTypes.hpp"
#include "CallbackManager.hpp"
#include "Diagnostics.hpp"
#include "LibraryAccess.hpp"
#include "ObjectRegistry.hpp"

#include <QuarnCore/detail/ValueDecoding.hpp>

#include <quarn_core.h>

#include <string>
#include <utility>

namespace quarn {

namespace detail {

struct CallbackAccess {
  // The core's object and id, the wrapper that owns the handle, the callable, then the
  // registration, before any caller sees the object.
  template <class Self, class Closure>
  static std::shared_ptr<Self> make(Closure closure) {
    // Refused here, where the mistake is made, not when the core fires it on some thread.
    if (!closure) {
      refuseEmptyCallable();
    }
    CoreHandle const handle =
        requireCreated(quarn_swiftcallback_create(), "quarn_swiftcallback_create");
    std::shared_ptr<Self> object = LibraryAccess::wrap<Self>(handle, true);
    object->callbackId_ = quarn_swiftcallback_get_id(handle);
    object->closure_ = std::move(closure);
    SwiftCallbackManager::shared().registerCallback(object->callbackId_, object);
    return object;
  }

  template <class Self, class Closure>
  static void unregister(CallbackObject<Self, Closure>& object) noexcept {
    SwiftCallbackManager::shared().unregisterCallback(
        object.callbackId_, static_cast<const SwiftCallbackInvocable*>(&object));
  }
};

template <class Self, class Closure>
std::shared_ptr<Self> CallbackObject<Self, Closure>::create(Closure closure) {
  return CallbackAccess::make<Self>(std::move(closure));
}

// Runs only once the manager's table no longer holds the object; the base then releases the
// handle, and the callable goes last with the CallbackClosure base.
template <class Self, class Closure>
CallbackObject<Self, Closure>::~CallbackObject() {
  CallbackAccess::unregister(*this);
}

}  // namespace detail

template class detail::CallbackObject<SwiftCallback, std::function<void()>>;
template class detail::CallbackObject<SwiftCallback1, std::function<void(Any)>>;
template class detail::CallbackObject<SwiftCallback2, std::function<void(Any, Any)>>;
template class detail::CallbackObject<SwiftCallback3, std::function<void(Any, Any, Any)>>;

void SwiftCallback::invoke(CoreHandle) { closure_(); }

void SwiftCallback1::invoke(CoreHandle argsHandle) {
  if (argsHandle == nullptr) {
    detail::warning("Warning: SwiftCallback1 invoked without argument");
    return;
  }
  closure_(detail::decodeValue(argsHandle));
}

void SwiftCallback2::invoke(CoreHandle) {
  detail::fatalError("SwiftCallback2 requires invoke2arg, not invoke");
}
void SwiftCallback2::invoke2arg(CoreHandle arg1Handle, CoreHandle arg2Handle) {
  if (arg1Handle == nullptr || arg2Handle == nullptr) {
    return;
  }
  Any first = detail::decodeValue(arg1Handle);
  Any second = detail::decodeValue(arg2Handle);
  closure_(std::move(first), std::move(second));
}

void SwiftCallback3::invoke(CoreHandle) {
  detail::fatalError("SwiftCallback3 requires invoke3arg, not invoke");
}
void SwiftCallback3::invoke3arg(CoreHandle arg1Handle, CoreHandle arg2Handle,
                                CoreHandle arg3Handle) {
  if (arg1Handle == nullptr || arg2Handle == nullptr || arg3Handle == nullptr) {
    return;
  }
  Any first = detail::decodeValue(arg1Handle);
  Any second = detail::decodeValue(arg2Handle);
  Any third = detail::decodeValue(arg3Handle);
  closure_(std::move(first), std::move(second), std::move(third));
}

void detail::registerCallbackClasses(QuarnObjectRegistry& registry) {
  // No type name: the core never hands the binding a callback object to wrap, but an Any
  // holding one is an object.
  registry.registerClass<SwiftCallback>();
  registry.registerClass<SwiftCallback1>();
  registry.registerClass<SwiftCallback2>();
  registry.registerClass<SwiftCallback3>();
}

}  // namespace quarn
