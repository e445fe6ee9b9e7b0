// SPDX-License-Identifier: MIT
// Our core's answers where a vector or matrix has none: singular inverses, zero vectors.
#include "quarn_core.h"

#include "Math.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using kit::apply;
using kit::components;
using kit::Vec;

// Checks inverses and normalisation through the C interface, including inputs that have no
// mathematical answer, where a result handle still comes back and the reason is left in the last
// error. The fixture reads the live-object count when it is constructed, before the test body, and
// compares it in TearDown, so a handle that a test leaves unreleased fails that test.
class CoreMath : public testing::Test {
protected:
  void TearDown() override { EXPECT_EQ(quarn_debug_live_object_count(), baseline_); }

private:
  const int64_t baseline_ = quarn_debug_live_object_count();
};

TEST_F(CoreMath, ASingularMatrixInvertsToNaNWithALastError) {
  // A scale of 1, 0, 1 has determinant 0. The NaN scale makes the determinant NaN, which compares
  // unequal to 0, so a plain test for zero would miss it.
  const std::array<CoreHandle, 2> singular = {quarn_fmtx4_create_scale(1, 0, 1),
                                              quarn_fmtx4_create_scale(std::nanf(""), 1, 1)};
  for (CoreHandle m : singular) {
    CoreHandle inverse = quarn_fmtx4_inverse(m);
    ASSERT_NE(inverse, nullptr);
    EXPECT_STREQ(quarn_get_last_error(), "quarn_fmtx4_inverse: the matrix is singular");
    for (float c : apply(inverse, {1, 1, 1, 1})) EXPECT_TRUE(std::isnan(c));
    quarn_handle_release(m);
  }
}

TEST_F(CoreMath, VectorsNormaliseExceptTheZeroVector) {
  CoreHandle v = quarn_fvec3_create(3, 0, 4);
  EXPECT_FLOAT_EQ(quarn_fvec3_length(v), 5);
  CoreHandle unit = quarn_fvec3_normalized(v);
  EXPECT_FLOAT_EQ(quarn_fvec3_get_x(unit), 0.6f);
  EXPECT_FLOAT_EQ(quarn_fvec3_get_z(unit), 0.8f);
  EXPECT_EQ(quarn_fvec3_get_x(v), 3);  // a new vector; the original is unchanged
  // No float square overflows on the way.
  quarn_fvec3_set_x(v, 3e30f);
  // Squaring 4e30 gives 1.6e61, far beyond a float's maximum of about 3.4e38, yet the length must
  // still be 5e30.
  quarn_fvec3_set_z(v, 4e30f);
  EXPECT_FLOAT_EQ(quarn_fvec3_length(v), 5e30f);
  for (CoreHandle h : {v, unit}) quarn_handle_release(h);

  CoreHandle zero3 = quarn_fvec3_create(0, 0, 0);
  CoreHandle n3 = quarn_fvec3_normalized(zero3);
  EXPECT_STREQ(quarn_get_last_error(),
               "quarn_fvec3_normalized: cannot normalise a zero-length vector");
  EXPECT_EQ(quarn_fvec3_length(n3), 0);
  CoreHandle zero4 = quarn_fvec4_create(0, 0, 0, 0);
  CoreHandle n4 = quarn_fvec4_normalized(zero4);
  EXPECT_STREQ(quarn_get_last_error(),
               "quarn_fvec4_normalized: cannot normalise a zero-length vector");
  EXPECT_EQ(components(n4), (Vec{0, 0, 0, 0}));
  for (CoreHandle h : {zero3, n3, zero4, n4}) quarn_handle_release(h);
}

}  // namespace
