// SPDX-License-Identifier: MIT
#pragma once

// Type names as a person reads them in the library's messages.

#include <string>
#include <typeinfo>

namespace quarn::detail {

/// The demangled name without any namespace, class or function qualifier, at every nesting
/// level: "std::function<void (int)>" becomes "function<void (int)>", a lambda "lambda".
std::string shortTypeName(const std::type_info& type);

}  // namespace quarn::detail
