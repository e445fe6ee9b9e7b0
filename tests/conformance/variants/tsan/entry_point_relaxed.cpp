// SPDX-License-Identifier: MIT
// expect: C10
// Faulty: keeps the one-argument entry point in an atomic stored and loaded relaxed, so a
// firing on another thread may call it before it sees what the registering thread wrote. Shows
// only under ThreadSanitizer, with a core it instruments, as a data race.
#include "../Next.hpp"

#include <atomic>

namespace {

std::atomic<quarn_swift_invoke_callback_fn> entry{nullptr};

void fire(uint64_t id, CoreHandle args) {
  if (const quarn_swift_invoke_callback_fn fn = entry.load(std::memory_order_relaxed)) fn(id, args);
}

// Ours fires through `fire`, registered once, before any registration of the program's.
[[gnu::constructor]] void install() { NEXT(quarn_register_swift_callback_invoker)(fire); }

}  // namespace

void quarn_register_swift_callback_invoker(quarn_swift_invoke_callback_fn fn) {
  entry.store(fn, std::memory_order_relaxed);
}
