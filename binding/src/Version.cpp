// SPDX-License-Identifier: MIT
#include <QuarnCore/Version.hpp>

namespace quarn {

// Compiled in here, so that it is the library's version, not the caller's headers'.
const char* version() noexcept { return QUARN_VERSION_STRING; }

}  // namespace quarn
