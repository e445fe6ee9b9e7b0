// SPDX-License-Identifier: MIT
// The core's per-thread records and their exit steps (the service: ThreadExitService.hpp).
#pragma once

#include "ThreadExitService.hpp"

#include <cstdint>

namespace quarn::core::thread_exit {

using State = internal::RecordState;

// The records with exit work, in the order their steps run. The hazard record first: its
// exit may still free memory into the object lists.
enum class Record : std::uint8_t { Reader, LiveShard, LastError, ObjectLists };

// The exit steps, each defined beside its record.
void exit_reader() noexcept;
void exit_live_shard() noexcept;
void exit_last_error() noexcept;
void exit_object_lists() noexcept;

// Indexed by Record.
inline constexpr internal::ExitStep kSteps[] = {exit_reader, exit_live_shard, exit_last_error,
                                                exit_object_lists};

using Service = internal::ThreadExitService<kSteps>;

}  // namespace quarn::core::thread_exit
