// SPDX-License-Identifier: MIT
#pragma once

/// \file
/// Where the library's warnings and fatal errors go: setDiagnosticHandler().

#include <QuarnCore/Export.hpp>

#include <functional>
#include <string_view>

namespace quarn {

/// What a diagnostic line reports.
enum class Severity {
  warning,  ///< The library carries on: "Warning: ..." on standard output by default.
  fatal     ///< The process stops once the handler returns: "QuarnCore fatal error: ..."
};

/// Receives each warning and fatal error of the library: the line the default would print,
/// without its newline, on the thread that raised it.
using DiagnosticHandler = std::function<void(Severity severity, std::string_view line)>;

/// Routes every warning and fatal error of the library through `handler`, on any thread;
/// returns the handler set before (empty for the default). An empty handler restores the
/// default: warnings on standard output, fatal errors on standard error.
///
/// - A fatal error never returns: once the handler returns, or throws, the process stops
///   (`std::abort()`).
/// - A handler that throws for a warning, or for a fatal error, does not see the exception
///   leave the library: the line then also goes to the default output.
/// - A warning or fatal error raised while the handler runs on that thread goes to the
///   default output.
/// - A replaced handler stays alive until every call already inside it has returned. The
///   current one is not destroyed when the process ends, so it may be reached from
///   thread_local and static destructors and atexit handlers: whatever it uses must live
///   as long as it stays set.
QUARN_API DiagnosticHandler setDiagnosticHandler(DiagnosticHandler handler);

}  // namespace quarn
