// SPDX-License-Identifier: MIT
// expect: C14
// Faulty: a type name is copied to a buffer of the calling thread, which the next call
// overwrites, instead of living as long as its object.
#include "Next.hpp"

const char* quarn_handle_type_name(CoreHandle handle) {
  static const auto ours = NEXT(quarn_handle_type_name);
  return threadCopy(ours(handle));
}
