// SPDX-License-Identifier: MIT
// expect: C29
// Faulty: a decoded text is copied to a buffer of the calling thread, which the thread's next
// decode overwrites, instead of being kept by its value.
#include "Next.hpp"

const char* quarn_try_decode_string(CoreHandle value) {
  static const auto ours = NEXT(quarn_try_decode_string);
  return threadCopy(ours(value));
}
