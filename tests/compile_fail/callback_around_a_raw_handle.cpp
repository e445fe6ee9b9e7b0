// SPDX-License-Identifier: MIT
// Callback objects come only from create(): application code cannot wrap a raw handle.
// expect: WrapperKey.*private|private.*WrapperKey
#include <QuarnCore/SwiftCallback.hpp>

void misuse(CoreHandle handle) { quarn::SwiftCallback1 callback(quarn::WrapperKey{}, handle); }
