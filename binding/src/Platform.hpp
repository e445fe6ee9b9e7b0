// SPDX-License-Identifier: MIT
#pragma once

// The few services the library needs from the platform.

namespace quarn::detail {

/// Whether the caller runs on the process's main thread.
bool isMainThread() noexcept;

/// The process's own argument count and vector, as it received them.
int processArgumentCount() noexcept;
char** processArguments() noexcept;

}  // namespace quarn::detail
