// SPDX-License-Identifier: MIT
// Normalising vectors at the edges of the float range: a length beyond it, subnormal
// components, and vectors that have no direction at all.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace {

using Components = std::array<float, 4>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// The square of this value underflows to zero even as a float, so a length taken from a float sum
// of squares would be 0.
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

// One row per vector type, so a single test body covers both. The name doubles as the prefix
// expected on error messages, and size limits how many components are compared.
struct KindCase {
  const char* name;
  std::size_t size;
  CoreHandle (*make)(const Components&);
  CoreHandle (*normalized)(CoreHandle);
  Components (*read)(CoreHandle);
};

const KindCase kKinds[] = {
    {"quarn_fvec3_normalized", 3,
     [](const Components& c) { return quarn_fvec3_create(c[0], c[1], c[2]); },
     quarn_fvec3_normalized,
     [](CoreHandle v) {
       // The trailing 0 only fills the array; with size 3 the loops never compare it.
       return Components{quarn_fvec3_get_x(v), quarn_fvec3_get_y(v), quarn_fvec3_get_z(v), 0};
     }},
    {"quarn_fvec4_normalized", 4,
     [](const Components& c) { return quarn_fvec4_create(c[0], c[1], c[2], c[3]); },
     quarn_fvec4_normalized,
     [](CoreHandle v) {
       return Components{quarn_fvec4_get_x(v), quarn_fvec4_get_y(v), quarn_fvec4_get_z(v),
                         quarn_fvec4_get_w(v)};
     }},
};

struct NormaliseCase {
  const char* what;
  Components c;       // a vec3 takes the first three
  const char* error;  // null: the result has unit length and the same direction
};

// Each non-finite value sits in the first three components, so the vec3 meets it too. 3e38 fits in
// a float, but three of them give a length of about 5.2e38, above the largest float of about
// 3.4e38.
const NormaliseCase kCases[] = {
    {"an ordinary vector", {3, 0, -4, 12}, nullptr},
    {"a length beyond the float range", {3e38f, -3e38f, 3e38f, 3e38f}, nullptr},
    {"subnormal components", {kTiny, 0, -kTiny, kTiny}, nullptr},
    {"the zero vector", {0, 0, 0, 0}, "cannot normalise a zero-length vector"},
    {"an infinite component",
     {kInf, 1, 2, 3},
     "cannot normalise a vector with a non-finite component"},
    {"a negative infinite component",
     {1, -kInf, 2, 3},
     "cannot normalise a vector with a non-finite component"},
    {"a NaN component", {1, 2, kNaN, 3}, "cannot normalise a vector with a non-finite component"},
};

// NaN compares unequal even to itself, so a plain == would reject a faithful copy of the NaN case.
bool same(float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; }

TEST(CoreVectors, NormaliseToUnitLengthOrGiveACopyAndTheReason) {
  const int64_t baseline = quarn_debug_live_object_count();
  for (const KindCase& kind : kKinds) {
    for (const NormaliseCase& test : kCases) {
      SCOPED_TRACE(std::string(kind.name) + ", " + test.what);
      CoreHandle v = kind.make(test.c);
      quarn_handle_release(nullptr);  // a known last error, which a successful call leaves
      CoreHandle n = kind.normalized(v);
      ASSERT_NE(n, nullptr);
      const Components got = kind.read(n);
      if (test.error == nullptr) {
        EXPECT_STREQ(quarn_get_last_error(), "quarn_handle_release: null handle");
        double length = 0;
        // Folding hypot in double keeps huge and subnormal lengths representable. For {3, 0, -4,
        // 12} the vec3 length is 5, giving 0.6, 0, -0.8; the vec4 length is 13.
        for (std::size_t i = 0; i < kind.size; ++i) length = std::hypot(length, double{test.c[i]});
        double unit = 0;
        for (std::size_t i = 0; i < kind.size; ++i) {
          EXPECT_NEAR(got[i], test.c[i] / length, 1e-6) << "component " << i;
          unit += double{got[i]} * got[i];
        }
        EXPECT_NEAR(unit, 1.0, 1e-6);
      } else {
        // A refused input still yields a new handle, holding the components unchanged, so both
        // branches release v and n alike.
        EXPECT_STREQ(quarn_get_last_error(), (std::string(kind.name) + ": " + test.error).c_str());
        for (std::size_t i = 0; i < kind.size; ++i) {
          EXPECT_TRUE(same(got[i], test.c[i])) << "component " << i << " is " << got[i];
        }
      }
      quarn_handle_release(v);
      quarn_handle_release(n);
    }
  }
  // Checked once after all the cases, so a leak in any of them shows here without its trace.
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

}  // namespace
