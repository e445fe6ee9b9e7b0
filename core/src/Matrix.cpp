// SPDX-License-Identifier: MIT
// 4x4 float matrices: column-major, acting on column vectors.
#include "Types.hpp"

#include <cmath>
#include <limits>
#include <new>

namespace quarn::core {
namespace {

using Elements = Mtx4::Elements;

// Maps a row and column to the flat index, one column after another: at(1, 2) is 2 * 4 + 1 = 9,
// and at(0, 3) to at(2, 3) are 12 to 14, the translation.
constexpr std::size_t at(std::size_t row, std::size_t col) noexcept { return col * 4 + row; }

constexpr Elements identity() noexcept { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

CoreHandle make(const Elements& e, const char* function) noexcept {
  return make_object<Mtx4>(function, e);
}

// Counter-clockwise by angle about the axis, in the plane of the axes i and j (i to j).
CoreHandle rotation(std::size_t i, std::size_t j, float angle, const char* function) noexcept {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  Elements e = identity();
  // Column i holds the image of axis i, cos along i and sin along j. For i = 0, j = 1 and a
  // quarter turn, x therefore lands on y. The angle is in radians, as std::cos takes it.
  e[at(i, i)] = c;
  e[at(j, i)] = s;
  e[at(i, j)] = -s;
  e[at(j, j)] = c;
  return make(e, function);
}

// Determinant of the 3x3 minor of m without the given row and column.
double minor(const std::array<double, 16>& m, std::size_t row, std::size_t col) noexcept {
  std::size_t r[3];
  std::size_t c[3];
  // Collects the three kept indices in ascending order, so leaving out row 1 gives r = {0, 2, 3}.
  // The ascending order matters: swapping two would flip the determinant's sign.
  for (std::size_t k = 0, n = 0; k < 4; ++k) {
    if (k != row) r[n++] = k;
  }
  for (std::size_t k = 0, n = 0; k < 4; ++k) {
    if (k != col) c[n++] = k;
  }
  auto a = [&](std::size_t i, std::size_t j) { return m[at(r[i], c[j])]; };
  return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) -
         a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
         a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

// The adjugate over the determinant, in double. False when the matrix has no inverse.
bool invert(const Elements& in, Elements& out) noexcept {
  // Widened before any multiply: the product of two floats is exact in double, and a small
  // determinant does not underflow. A uniform scale of 1e-20 has determinant 1e-60, which float
  // cannot hold, yet its inverse of 1e20 fits.
  std::array<double, 16> m{};
  for (std::size_t i = 0; i < 16; ++i) m[i] = in[i];
  std::array<double, 16> cofactor{};
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      cofactor[at(row, col)] = ((row + col) % 2 == 0 ? 1.0 : -1.0) * minor(m, row, col);
    }
  }
  double det = 0.0;
  // Expansion along row 0, reusing the cofactors already computed for the adjugate.
  for (std::size_t col = 0; col < 4; ++col) det += m[at(0, col)] * cofactor[at(0, col)];
  // Only an exact zero counts as singular, with no tolerance for nearly singular input. A NaN or
  // infinite determinant is refused too, and `out` is not written in either case.
  if (det == 0.0 || !std::isfinite(det)) return false;
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      // The adjugate is the transposed cofactor matrix.
      // NOLINTNEXTLINE(readability-suspicious-call-argument)
      out[at(row, col)] = static_cast<float>(cofactor[at(col, row)] / det);
    }
  }
  return true;
}

}  // namespace
}  // namespace quarn::core

using namespace quarn::core;

extern "C" {

CoreHandle quarn_fmtx4_create_identity(void) { return make(identity(), __func__); }

CoreHandle quarn_fmtx4_create_translation(float x, float y, float z) {
  Elements e = identity();
  // Column 3 is multiplied by a vector's w, so a vector with w = 1 is moved by (x, y, z) and one
  // with w = 0 is not.
  e[12] = x;
  e[13] = y;
  e[14] = z;
  return make(e, __func__);
}

CoreHandle quarn_fmtx4_create_scale(float x, float y, float z) {
  Elements e = identity();
  // Indices 0, 5 and 10 are the diagonal; element 15 stays 1, so w passes through unscaled.
  e[0] = x;
  e[5] = y;
  e[10] = z;
  return make(e, __func__);
}

CoreHandle quarn_fmtx4_create_rotation_x(float angle) { return rotation(1, 2, angle, __func__); }
// The pair is (2, 0), z towards x, to keep the cyclic order of the axes; (0, 2) would negate the
// sine and turn the other way.
CoreHandle quarn_fmtx4_create_rotation_y(float angle) { return rotation(2, 0, angle, __func__); }
CoreHandle quarn_fmtx4_create_rotation_z(float angle) { return rotation(0, 1, angle, __func__); }

void quarn_fmtx4_get_translation(CoreHandle handle, float* x, float* y, float* z) {
  const Mtx4* m = as<Mtx4>(handle, __func__);
  if (m == nullptr) return;
  float t[3];
  {
    // The three values are copied under one lock, so they belong to the same state, and the
    // caller's pointers are written only after it is released. Each pointer may be null to skip
    // that component; a failed handle check leaves them all untouched.
    const quarn::internal::LockGuard lock(m->mutex);
    t[0] = m->m[12];
    t[1] = m->m[13];
    t[2] = m->m[14];
  }
  if (x != nullptr) *x = t[0];
  if (y != nullptr) *y = t[1];
  if (z != nullptr) *z = t[2];
}

void quarn_fmtx4_set_translation(CoreHandle handle, float x, float y, float z) {
  Mtx4* m = as<Mtx4>(handle, __func__);
  if (m == nullptr) return;
  // Held over all three stores, so that quarn_fmtx4_get_translation() never sees a half-updated
  // translation.
  const quarn::internal::LockGuard lock(m->mutex);
  m->m[12] = x;
  m->m[13] = y;
  m->m[14] = z;
}

CoreHandle quarn_fmtx4_multiply(CoreHandle a, CoreHandle b) {
  const Mtx4* ma = as<Mtx4>(a, __func__);
  if (ma == nullptr) return nullptr;
  const Mtx4* mb = as<Mtx4>(b, __func__);
  if (mb == nullptr) return nullptr;
  // One lock at a time: a * a, and concurrent a * b with b * a, cannot deadlock.
  const Elements ea = ma->snapshot();
  const Elements eb = mb->snapshot();
  // The result goes to a separate array and a new object, leaving both operands unchanged. Acting
  // on a column vector, the product applies b first, then a.
  Elements out{};
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < 4; ++k) sum += ea[at(row, k)] * eb[at(k, col)];
      out[at(row, col)] = sum;
    }
  }
  return make(out, __func__);
}

// A matrix without an inverse gives a matrix of NaN and an error text, never null.
CoreHandle quarn_fmtx4_inverse(CoreHandle handle) {
  const Mtx4* m = as<Mtx4>(handle, __func__);
  if (m == nullptr) return nullptr;
  Elements out{};
  if (!invert(m->snapshot(), out)) {
    // invert() left `out` all zeros on failure; every element is overwritten, so the result cannot
    // pass for a valid matrix.
    out.fill(std::numeric_limits<float>::quiet_NaN());
    set_error(__func__, {"the matrix is singular"});
  }
  return make(out, __func__);
}

CoreHandle quarn_fmtx4_transpose(CoreHandle handle) {
  const Mtx4* m = as<Mtx4>(handle, __func__);
  if (m == nullptr) return nullptr;
  const Elements in = m->snapshot();
  Elements out{};
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      out[at(row, col)] = in[at(col, row)];  // NOLINT(readability-suspicious-call-argument)
    }
  }
  return make(out, __func__);
}

CoreHandle quarn_fmtx4_transform_vec4(CoreHandle handle, CoreHandle vector) {
  const Mtx4* m = as<Mtx4>(handle, __func__);
  if (m == nullptr) return nullptr;
  const Vec4* v = as<Vec4>(vector, __func__);
  if (v == nullptr) return nullptr;
  const Elements e = m->snapshot();
  float in[4];
  // Relaxed, as every component access (Types.hpp).
  for (std::size_t i = 0; i < 4; ++i) in[i] = v->c[i].load(std::memory_order_relaxed);
  float out[4];
  for (std::size_t row = 0; row < 4; ++row) {
    float sum = 0.0f;
    // Row times column vector: a translation by (5, 0, 0) applied to (1, 2, 3, 1) gives 1 * 1 + 5
    // * 1 = 6 in row 0. The resulting w is kept as it is, with no division by it.
    for (std::size_t k = 0; k < 4; ++k) sum += e[at(row, k)] * in[k];
    out[row] = sum;
  }
  return make_object<Vec4>(__func__, out[0], out[1], out[2], out[3]);
}

}  // extern "C"
