// SPDX-License-Identifier: MIT
// expect: C37
// Faulty: a product takes both matrices for affine ones, ignoring the first three elements of
// their last rows (right for every product of translations, turns and scales).
#include "Next.hpp"

CoreHandle quarn_fmtx4_multiply(CoreHandle a, CoreHandle b) {
  static const auto ours = NEXT(quarn_fmtx4_multiply);
  if (!isKind(a, "quarn::fmtx4") || !isKind(b, "quarn::fmtx4")) return ours(a, b);
  CoreHandle affine_a = affinePart(a);
  CoreHandle affine_b = affinePart(b);
  CoreHandle product = ours(affine_a, affine_b);
  quarn_handle_release(affine_a);
  quarn_handle_release(affine_b);
  return product;
}
