// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// Starting, polling and stopping the core; the calling thread's last core error.

#include <QuarnCore/Export.hpp>

#include <string>

namespace quarn {

/// Starts the core with the process's own argument vector. Main thread only (any other
/// thread stops the process). A second call only prints
/// "Warning: initialize() called multiple times", also after exit().
QUARN_API void initialize();

/// Lets the core do its work (advances its frame clock). Main thread only.
QUARN_API void poll();

/// Stops the core. Main thread only. Wrappers stay usable for releasing their objects.
QUARN_API void exit();

/// The core's last error text for the calling thread, or "" when there is none.
/// Any thread.
QUARN_API std::string lastError();

}  // namespace quarn
