#include "Diagnostics.hpp"

#include <QuarnCore/detail/CallbackBase.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quarn::detail {

void fatalError(std::string_view message) noexcept {
  // One write, so that lines from several threads do not interleave.
  std::string line = "QuarnCore fatal error: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

void warning(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void refuseEmptyCallable() noexcept { fatalError("Cannot store an empty callable"); }

CoreHandle requireCreated(CoreHandle handle, const char* coreFunction) noexcept {
  if (handle == nullptr) {
    fatalError(std::string(coreFunction) + " returned no object");
  }
  return handle;
}

}  // namespace quarn::detail
