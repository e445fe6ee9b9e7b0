// SPDX-License-Identifier: MIT
// expect: C4
// Faulty: a retain reads the count and stores one more, not an atomic increment, so a
// concurrent retain or release between the two is lost. Shows only under a race.
#include "Next.hpp"

CoreHandle quarn_handle_retain(CoreHandle handle) {
  static const auto ours = NEXT(quarn_handle_retain);
  static const auto release = NEXT(quarn_handle_release);
  const int32_t read = quarn_handle_use_count(handle);
  if (read == 0) return ours(handle);  // a bad handle, refused as ours refuses it
  // The store of read + 1, made of ours: what others did since the read is overwritten.
  CoreHandle kept = ours(handle);
  for (int32_t now = quarn_handle_use_count(handle); now > read + 1; --now) release(handle);
  return kept;
}
