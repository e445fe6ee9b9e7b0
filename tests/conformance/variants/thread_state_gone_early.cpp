// SPDX-License-Identifier: MIT
// expect: C7
// Faulty: the core's per-thread state goes with the thread's thread_local objects, before
// those made earlier, and maps can no longer be made from then on.
#include "Next.hpp"

namespace {

thread_local bool gone = false;

struct State {
  ~State() { gone = true; }
};

bool usable() {
  thread_local State state;
  (void)state;
  return !gone;
}

}  // namespace

CoreHandle quarn_fvec3_create(float x, float y, float z) {
  static const auto ours = NEXT(quarn_fvec3_create);
  return usable() ? ours(x, y, z) : nullptr;
}

CoreHandle quarn_varmap_create(void) {
  static const auto ours = NEXT(quarn_varmap_create);
  return usable() ? ours() : nullptr;
}
