// SPDX-License-Identifier: MIT
// expect: C37
// Faulty: an inverse takes the matrix for an affine one, ignoring the first three elements of
// its last row (right for every product of translations, turns and scales).
#include "Next.hpp"

CoreHandle quarn_fmtx4_inverse(CoreHandle m) {
  static const auto ours = NEXT(quarn_fmtx4_inverse);
  if (!isKind(m, "quarn::fmtx4")) return ours(m);
  CoreHandle affine = affinePart(m);
  CoreHandle inverse = ours(affine);
  quarn_handle_release(affine);
  return inverse;
}
