// SPDX-License-Identifier: MIT
// The callback classes hold a std::function, which copies its callable.
// expect: a move-only callable \(one capturing a std::unique_ptr\) is refused here
#include <QuarnCore/SwiftCallback.hpp>

#include <memory>

void misuse() {
  (void)quarn::SwiftCallback::create([owned = std::make_unique<int>(1)] {});
}
