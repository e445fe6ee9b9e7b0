// SPDX-License-Identifier: MIT
#include <QuarnCore/SwiftCallback.hpp>

#include "BuiltinTypes.hpp"
#include "CallbackManager.hpp"
#include "Diagnostics.hpp"
#include "LibraryAccess.hpp"
#include "ObjectRegistry.hpp"

#include <QuarnCore/detail/ValueKinds.hpp>

#include <quarn_core.h>

#include <string>
#include <utility>

namespace quarn {

namespace detail {

struct CallbackAccess {
  // The core's object and id, the wrapper that owns the handle and holds the callable, then
  // the registration, before any caller sees the object.
  template <class Self, class Closure>
  static std::shared_ptr<Self> make(Closure closure) {
    // Refused here, where the mistake is made, not when the core fires it on some thread.
    if (!closure) {
      refuseEmptyCallable();
    }
    CoreCallback const core = newCoreCallback();
    std::shared_ptr<Self> object =
        LibraryAccess::wrapCallback<Self>(core.handle, core.id, std::move(closure));
    SwiftCallbackManager::shared().keepRegistered(object);
    return object;
  }

  template <class Self, class Closure>
  static void unregister(CallbackObject<Self, Closure>& object) noexcept {
    SwiftCallbackManager::shared().unregisterCallback(object);
  }
};

template <class Self, class Closure>
std::shared_ptr<Self> CallbackObject<Self, Closure>::create(Closure closure) {
  return CallbackAccess::make<Self>(std::move(closure));
}

// Runs only if the registration failed; the base then releases the handle, and the callable
// goes last with the CallbackClosure base.
template <class Self, class Closure>
CallbackObject<Self, Closure>::~CallbackObject() {
  CallbackAccess::unregister(*this);
}

CoreCallback newCoreCallback() {
  // The id is unique among live callback objects and is the one the core fires with [C32].
  CoreHandle const handle =
      requireCreated(quarn_swiftcallback_create(), "quarn_swiftcallback_create");
  return {handle, quarn_swiftcallback_get_id(handle)};
}

void warnInvokedWithoutArgument() { warning("Warning: SwiftCallback1 invoked without argument"); }

void refuseOneArgumentPath(int arguments) noexcept {
  fatalError(arguments == 2 ? "SwiftCallback2 requires invoke2arg, not invoke"
                            : "SwiftCallback3 requires invoke3arg, not invoke");
}

}  // namespace detail

template class detail::CallbackObject<SwiftCallback, std::function<void()>>;
template class detail::CallbackObject<SwiftCallback1, std::function<void(Any)>>;
template class detail::CallbackObject<SwiftCallback2, std::function<void(Any, Any)>>;
template class detail::CallbackObject<SwiftCallback3, std::function<void(Any, Any, Any)>>;

void SwiftCallback::invoke(CoreHandle) { closure_(); }

void SwiftCallback1::invoke(CoreHandle argsHandle) { detail::runDecoded(closure_, argsHandle); }

void SwiftCallback2::invoke(CoreHandle) { detail::refuseOneArgumentPath(2); }
void SwiftCallback2::invoke2arg(CoreHandle arg1Handle, CoreHandle arg2Handle) {
  detail::runDecoded(closure_, arg1Handle, arg2Handle);
}

void SwiftCallback3::invoke(CoreHandle) { detail::refuseOneArgumentPath(3); }
void SwiftCallback3::invoke3arg(CoreHandle arg1Handle, CoreHandle arg2Handle,
                                CoreHandle arg3Handle) {
  detail::runDecoded(closure_, arg1Handle, arg2Handle, arg3Handle);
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
