// SPDX-License-Identifier: MIT
#include "ThreadExit.hpp"

namespace quarn::detail::thread_exit {
namespace {

// Indexed by Record.
constexpr internal::ExitStep kSteps[] = {exitCallbackReader, exitWrapperPool};

}  // namespace

bool enroll(Record record) noexcept {
  return internal::ThreadExitService<kSteps>::enroll(static_cast<std::size_t>(record));
}

}  // namespace quarn::detail::thread_exit
