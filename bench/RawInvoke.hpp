// SPDX-License-Identifier: MIT
#pragma once

// The raw side of the invocation round trip: quarn_encode_int, then
// quarn_varmap_invoke_callback_1arg (and the release of the argument) reaching a plain C function
// registered as the core's one-argument invoker, which decodes the int. Only a process that never
// uses the binding's callbacks may register it.

#include "Pairs.hpp"

namespace bench {

extern "C" inline void rawInvoker(std::uint64_t /*callbackId*/, CoreHandle args) {
  std::int32_t value = 0;
  if (quarn_try_decode_int(args, &value) & 1u) benchmark::DoNotOptimize(value);
}

inline void registerRawInvoker() { quarn_register_swift_callback_invoker(&rawInvoker); }

struct InvokeRaw {
  CoreHandle map = quarn_varmap_create();
  InvokeRaw() {
    CoreHandle callback = quarn_swiftcallback_create();
    quarn_varmap_set(map, kCallbackName, callback);
    quarn_handle_release(callback);  // the map holds it
  }
  ~InvokeRaw() { quarn_handle_release(map); }
  // The invocation borrows the argument; its maker gives it back.
  void step() {
    CoreHandle const argument = quarn_encode_int(42);
    quarn_varmap_invoke_callback_1arg(map, kCallbackName, argument);
    quarn_handle_release(argument);
  }
};

}  // namespace bench
