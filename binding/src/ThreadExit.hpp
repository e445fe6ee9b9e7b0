// SPDX-License-Identifier: MIT
#pragma once

// The binding's per-thread records and their exit steps (the service: ThreadExitService.hpp).
// Per-thread state without exit work is trivially destructible and needs no record: the
// invocation exception slot (CallbackManager.hpp), the executor flag (Task.cpp) and the
// diagnostic handler's re-entry flag (Diagnostics.cpp).

#include "ThreadExitService.hpp"

#include <cstdint>

namespace quarn::detail::thread_exit {

using State = internal::ThreadState;

// The records with exit work, in the order their steps run.
enum class Record : std::uint8_t { CallbackReader, WrapperPool };

// False when the step cannot be arranged: the record then goes to Exited.
bool enroll(Record record) noexcept;

// The exit steps, each defined beside its record.
void exitCallbackReader() noexcept;
void exitWrapperPool() noexcept;

}  // namespace quarn::detail::thread_exit
