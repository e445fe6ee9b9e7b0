// SPDX-License-Identifier: MIT
// expect: C13 C16 C22 C4 C5
// Faulty: cloning a map never returns.
#include "Next.hpp"

#include <unistd.h>

CoreHandle quarn_varmap_clone(CoreHandle) {
  for (;;) pause();
}
