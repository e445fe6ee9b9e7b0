// SPDX-License-Identifier: MIT
#include "ThreadExit.hpp"

namespace quarn::detail::thread_exit {
namespace {

// The service's key, made before the program's own (see ThreadExitService::make_key), with
// the same priority as the fork handler's installation.
[[gnu::constructor(103)]] void makeKey() noexcept { Service::prepare(); }

}  // namespace
}  // namespace quarn::detail::thread_exit
