// SPDX-License-Identifier: MIT
#include "ThreadExit.hpp"

namespace quarn::detail::thread_exit {
namespace {

// Indexed by Record.
constexpr internal::ExitStep kSteps[] = {exitCallbackReader, exitWrapperPool};

// The service's key, made before the program's own (see ThreadExitService::make_key), with
// the same priority as the fork handler's installation.
[[gnu::constructor(103)]] void makeKey() noexcept {
  internal::ThreadExitService<kSteps>::prepare();
}

}  // namespace

bool enroll(Record record) noexcept {
  return internal::ThreadExitService<kSteps>::enroll(static_cast<std::size_t>(record));
}

}  // namespace quarn::detail::thread_exit
