// SPDX-License-Identifier: MIT
// expect: conforms
// Another permitted choice: the library exports functions of its own, named like the
// contract's and not.
#include "Next.hpp"

extern "C" {
__attribute__((visibility("default"))) int32_t quarn_vendor_version(void) { return 3; }
__attribute__((visibility("default"))) void vendor_core_flush(void) {}
}
