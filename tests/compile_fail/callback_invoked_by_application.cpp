// SPDX-License-Identifier: MIT
// Only the library runs callback objects.
// expect: invoke.*private|private.*invoke
#include <QuarnCore/SwiftCallback.hpp>

void misuse(quarn::SwiftCallback1& callback) { callback.invoke(nullptr); }
