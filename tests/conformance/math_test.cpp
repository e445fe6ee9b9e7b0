// SPDX-License-Identifier: MIT
// Vectors and matrices: column-major matrices acting on column vectors, counter-clockwise
// turns, components as set, lengths and products.
#include "Kit.hpp"
#include "Math.hpp"

#include <atomic>
#include <cmath>
#include <initializer_list>
#include <thread>
#include <vector>

namespace {

using kit::apply;
using kit::components;
using kit::expect_near;
using kit::kQuarter;
using kit::times;
using kit::Vec;

class C37_Matrix : public kit::Balanced {};
class C35_Vectors : public kit::Balanced {};
class C4_ThreadsMath : public kit::Balanced {};

TEST_F(C37_Matrix, QuarterTurnsAreCounterClockwiseAboutEachAxis) {
  struct Case {
    const char* axis;
    CoreHandle (*rotation)(float);
    Vec from, to;
  };
  const Case cases[] = {
      {"z", quarn_fmtx4_create_rotation_z, {1, 0, 0, 1}, {0, 1, 0, 1}},
      {"x", quarn_fmtx4_create_rotation_x, {0, 1, 0, 1}, {0, 0, 1, 1}},
      {"y", quarn_fmtx4_create_rotation_y, {0, 0, 1, 1}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis);
    expect_near(apply(c.rotation(kQuarter), c.from), c.to);
    expect_near(apply(c.rotation(-kQuarter), c.to), c.from);
  }
}

TEST_F(C37_Matrix, TheRightFactorActsFirst) {
  const Vec point = {1, 1, 1, 1};
  CoreHandle scale_then_move =
      times(quarn_fmtx4_create_translation(1, 2, 3), quarn_fmtx4_create_scale(2, 2, 2));
  expect_near(apply(scale_then_move, point), {3, 4, 5, 1});
  CoreHandle move_then_scale =
      times(quarn_fmtx4_create_scale(2, 2, 2), quarn_fmtx4_create_translation(1, 2, 3));
  expect_near(apply(move_then_scale, point), {4, 6, 8, 1});
  // Directions (w = 0) are not moved.
  expect_near(apply(quarn_fmtx4_create_translation(1, 2, 3), {1, 0, 0, 0}), {1, 0, 0, 0});
}

TEST_F(C37_Matrix, TranslationLivesInTheLastColumn) {
  CoreHandle m = quarn_fmtx4_create_rotation_z(kQuarter);
  quarn_fmtx4_set_translation(m, 4, 5, 6);
  float x = 0, y = 0, z = 0;
  quarn_fmtx4_get_translation(m, &x, &y, &z);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(z, 6);
  // The rotation is untouched; the transpose moves the translation into the last row.
  CoreHandle moved = quarn_fmtx4_create_translation(1, 2, 3);
  CoreHandle transposed = quarn_fmtx4_transpose(moved);
  quarn_fmtx4_get_translation(transposed, &x, &y, &z);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 0);
  expect_near(apply(transposed, {1, 0, 0, 0}), {1, 0, 0, 1});
  expect_near(apply(m, {1, 0, 0, 1}), {4, 6, 6, 1});
  quarn_handle_release(moved);
}

TEST_F(C37_Matrix, AMatrixTimesItsInverseIsTheIdentity) {
  CoreHandle m =
      times(times(quarn_fmtx4_create_translation(3, -2, 7), quarn_fmtx4_create_rotation_y(0.7f)),
            times(quarn_fmtx4_create_rotation_x(-1.3f), quarn_fmtx4_create_scale(2, 0.5f, 4)));
  CoreHandle inverse = quarn_fmtx4_inverse(m);
  CoreHandle product = quarn_fmtx4_multiply(m, inverse);
  for (std::size_t axis = 0; axis < 4; ++axis) {
    SCOPED_TRACE(axis);
    Vec unit{};
    unit[axis] = 1;
    expect_near(apply(quarn_handle_retain(product), unit), unit);
  }
  for (CoreHandle h : {m, inverse, product}) quarn_handle_release(h);
}

TEST_F(C35_Vectors, Vec4LengthAndDotUseAllFourComponents) {
  CoreHandle a = quarn_fvec4_create(1, 2, 3, 4);
  CoreHandle b = quarn_fvec4_create(-1, 0, 1, 2);
  EXPECT_FLOAT_EQ(quarn_fvec4_dot(a, b), 10);
  EXPECT_FLOAT_EQ(quarn_fvec4_length(a), std::sqrt(30.0f));
  CoreHandle unit = quarn_fvec4_normalized(b);
  EXPECT_FLOAT_EQ(quarn_fvec4_length(unit), 1);
  EXPECT_FLOAT_EQ(quarn_fvec4_get_w(unit), 2 / std::sqrt(6.0f));
  for (CoreHandle h : {a, b, unit}) quarn_handle_release(h);
}

// Run under ThreadSanitizer: concurrent component and translation access is race-free, and
// each component read is one a call wrote (the three of a translation need not be from one
// call).
TEST_F(C4_ThreadsMath, ConcurrentReadsAndWritesOfOneObjectAreSafe) {
  CoreHandle v = quarn_fvec3_create(0, 0, 0);
  CoreHandle m = quarn_fmtx4_create_identity();
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        const float k = static_cast<float>(t * 10000 + i);
        quarn_fvec3_set_x(v, k);
        const float seen = quarn_fvec3_get_x(v);
        if (seen != std::floor(seen)) torn = true;
        quarn_fmtx4_set_translation(m, k, k, k);
        float x = 0, y = 0, z = 0;
        quarn_fmtx4_get_translation(m, &x, &y, &z);
        for (float c : {x, y, z})
          if (c != std::floor(c)) torn = true;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  quarn_handle_release(v);
  quarn_handle_release(m);
}

}  // namespace
