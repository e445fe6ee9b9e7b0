// SPDX-License-Identifier: MIT
#include "ThreadExit.hpp"

namespace quarn::core::thread_exit {
namespace {

// The service's key, made before the program's own (see ThreadExitService::make_key), with
// the same priority as the fork handler's installation.
[[gnu::constructor(102)]] void make_key() noexcept { Service::prepare(); }

}  // namespace
}  // namespace quarn::core::thread_exit
