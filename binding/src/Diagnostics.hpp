// SPDX-License-Identifier: MIT
#pragma once

// The library's only ways to report: a fatal error (then abort) and a warning. Both go to
// the handler of setDiagnosticHandler, by default one line on standard error (a fatal
// error) or standard output (a warning), flushed at once.

#include <QuarnCore/Diagnostics.hpp>

#include <quarn_core.h>

#include <string>
#include <string_view>

namespace quarn::detail {

[[noreturn]] void fatalError(std::string_view message) noexcept;

void warning(std::string_view text);

/// A handle from a core function that is to create an object; null stops the process
/// with a message naming the function.
CoreHandle requireCreated(CoreHandle handle, const char* coreFunction) noexcept;

/// A copy of a text the core keeps; a missing text becomes "".
inline std::string copyCoreText(const char* text) {
  return text ? std::string(text) : std::string();
}

}  // namespace quarn::detail
