// SPDX-License-Identifier: MIT
// Guide: routing the library's warnings and fatal errors into the application's own log.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The application's log; a handler may be called on any thread, so it locks.
std::mutex logLock;
std::vector<std::string> logLines;

}  // namespace

int main() {
  quarn::initialize();
  // page begin
  quarn::DiagnosticHandler previous =
      quarn::setDiagnosticHandler([](quarn::Severity severity, std::string_view line) {
        if (severity == quarn::Severity::fatal) {
          std::fprintf(stderr, "[app] %.*s\n", static_cast<int>(line.size()), line.data());
          return;  // the process stops once the handler returns
        }
        const std::lock_guard guard(logLock);
        logLines.emplace_back(line);  // the line without its newline
      });
  EXPECT(!previous);  // none was set: the default printed

  auto map = quarn::VarMap::create();
  map->set("one", [](quarn::Any) {});
  map->invokeNamedCallback("one");  // fired without its argument: a warning, into the log
  EXPECT(
      (logLines == std::vector<std::string>{"Warning: SwiftCallback1 invoked without argument"}));

  quarn::setDiagnosticHandler({});  // an empty handler: the default again
  // prints: Warning: SwiftCallback1 invoked without argument
  map->invokeNamedCallback("one");
  // page end
  quarn::exit();
  return guide::exitStatus();
}
