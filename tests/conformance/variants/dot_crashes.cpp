// SPDX-License-Identifier: MIT
// expect: C5 C35
// Faulty: the dot product of two vectors crashes the process.
#include "Next.hpp"

#include <csignal>

float quarn_fvec4_dot(CoreHandle, CoreHandle) {
  std::raise(SIGSEGV);
  return 0;
}
