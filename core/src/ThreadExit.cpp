// SPDX-License-Identifier: MIT
#include "ThreadExit.hpp"

namespace quarn::core::thread_exit {
namespace {

// Indexed by Record.
constexpr internal::ExitStep kSteps[] = {exit_reader, exit_live_shard, exit_last_error,
                                         exit_object_lists};

// The service's key, made before the program's own (see ThreadExitService::make_key), with
// the same priority as the fork handler's installation.
[[gnu::constructor(102)]] void make_key() noexcept {
  internal::ThreadExitService<kSteps>::prepare();
}

}  // namespace

bool enroll(Record record) noexcept {
  return internal::ThreadExitService<kSteps>::enroll(static_cast<std::size_t>(record));
}

}  // namespace quarn::core::thread_exit
