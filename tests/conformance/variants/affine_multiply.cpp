// SPDX-License-Identifier: MIT
// expect: C37
// Faulty: a product takes both matrices for affine ones, ignoring the first three elements of
// their last rows (right for every product of translations, turns and scales).
#include "Next.hpp"

#include <cstring>

namespace {

bool isMatrix(CoreHandle m) {
  const char* kind = quarn_handle_type_name(m);
  return kind != nullptr && std::strcmp(kind, "quarn::fmtx4") == 0;
}

// m with the first three elements of its last row 0: the translation of its transpose.
CoreHandle affinePart(CoreHandle m) {
  CoreHandle transposed = quarn_fmtx4_transpose(m);
  quarn_fmtx4_set_translation(transposed, 0, 0, 0);
  CoreHandle part = quarn_fmtx4_transpose(transposed);
  quarn_handle_release(transposed);
  return part;
}

}  // namespace

CoreHandle quarn_fmtx4_multiply(CoreHandle a, CoreHandle b) {
  static const auto ours = NEXT(quarn_fmtx4_multiply);
  if (!isMatrix(a) || !isMatrix(b)) return ours(a, b);
  CoreHandle affine_a = affinePart(a);
  CoreHandle affine_b = affinePart(b);
  CoreHandle product = ours(affine_a, affine_b);
  quarn_handle_release(affine_a);
  quarn_handle_release(affine_b);
  return product;
}
