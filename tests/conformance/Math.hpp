// SPDX-License-Identifier: MIT
// Reading vectors and applying matrices, for the conformance kit and our core's own tests.
#pragma once

#include "quarn_core.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <numbers>

namespace kit {

using Vec = std::array<float, 4>;

constexpr float kQuarter = std::numbers::pi_v<float> / 2;
constexpr float kTolerance = 1e-5f;

inline Vec components(CoreHandle v) {
  return {quarn_fvec4_get_x(v), quarn_fvec4_get_y(v), quarn_fvec4_get_z(v), quarn_fvec4_get_w(v)};
}

// m applied to the column vector p; takes over m.
inline Vec apply(CoreHandle m, Vec p) {
  CoreHandle v = quarn_fvec4_create(p[0], p[1], p[2], p[3]);
  CoreHandle result = quarn_fmtx4_transform_vec4(m, v);
  EXPECT_STREQ(quarn_handle_type_name(result), "quarn::fvec4");
  const Vec out = components(result);
  for (CoreHandle h : {m, v, result}) quarn_handle_release(h);
  return out;
}

// a * b; takes over both.
inline CoreHandle times(CoreHandle a, CoreHandle b) {
  CoreHandle product = quarn_fmtx4_multiply(a, b);
  quarn_handle_release(a);
  quarn_handle_release(b);
  return product;
}

inline void expect_near(const Vec& got, const Vec& want) {
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], kTolerance) << "component " << i;
}

}  // namespace kit
