// SPDX-License-Identifier: MIT
#pragma once

// The binding's per-thread records and their exit steps (the service: ThreadExitService.hpp).
// Per-thread state without exit work is trivially destructible and needs no record: the
// invocation exception slot (CallbackManager.hpp), the executor flag (Task.cpp) and the
// diagnostic handler's re-entry flag (Diagnostics.cpp).

#include "ThreadExitService.hpp"

#include <cstdint>

namespace quarn::detail::thread_exit {

using State = internal::RecordState;

// The records with exit work, in the order their steps run.
enum class Record : std::uint8_t { CallbackReader, WrapperPool };

// The exit steps, each defined beside its record.
void exitCallbackReader() noexcept;
void exitWrapperPool() noexcept;

// Indexed by Record.
inline constexpr internal::ExitStep kSteps[] = {exitCallbackReader, exitWrapperPool};

using Service = internal::ThreadExitService<kSteps>;

}  // namespace quarn::detail::thread_exit
