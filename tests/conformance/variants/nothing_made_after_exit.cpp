// SPDX-License-Identifier: MIT
// expect: C18
// Faulty: after exit the core makes no more vectors.
#include "Next.hpp"

#include <atomic>

namespace {

std::atomic<bool> exited{false};

}  // namespace

void quarn_swift_exit(void) {
  static const auto ours = NEXT(quarn_swift_exit);
  ours();
  exited = true;
}

CoreHandle quarn_fvec3_create(float x, float y, float z) {
  static const auto ours = NEXT(quarn_fvec3_create);
  return exited ? nullptr : ours(x, y, z);
}
