// SPDX-License-Identifier: MIT
// Vectors and matrices: column-major matrices acting on column vectors, counter-clockwise
// turns, components as set, lengths and products.
#include "Kit.hpp"
#include "Math.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <thread>
#include <vector>

namespace {

using kit::apply;
using kit::components;
using kit::expect_near;
using kit::kQuarter;
using kit::times;
using kit::Vec;

// Compares the core's vector and matrix results with worked values or with sums done in double.
// Matrices are built from the create calls and joined by times, and are judged by what they do to
// vectors: columnsOf recovers the entries by mapping the unit vectors. Both times and apply use up
// the matrix handles they are given, so a test retains a matrix it needs again and releases only
// those it still holds. The last test shares one vector and one matrix between four threads.
class C37_Matrix : public kit::Balanced {};
class C35_Vectors : public kit::Balanced {};
class C4_ThreadsMath : public kit::Balanced {};

TEST_F(C37_Matrix, QuarterTurnsAreCounterClockwiseAboutEachAxis) {
  struct Case {
    const char* axis;
    CoreHandle (*rotation)(float);
    Vec from, to;
  };
  // The turns go round in a cycle: x to y about z, y to z about x, z to x about y. A turn the
  // wrong way would give the negated axis.
  const Case cases[] = {
      {"z", quarn_fmtx4_create_rotation_z, {1, 0, 0, 1}, {0, 1, 0, 1}},
      {"x", quarn_fmtx4_create_rotation_x, {0, 1, 0, 1}, {0, 0, 1, 1}},
      {"y", quarn_fmtx4_create_rotation_y, {0, 0, 1, 1}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis);
    // apply uses up its matrix, so each check makes a new one.
    expect_near(apply(c.rotation(kQuarter), c.from), c.to);
    expect_near(apply(c.rotation(-kQuarter), c.to), c.from);
  }
}

TEST_F(C37_Matrix, TheRightFactorActsFirst) {
  const Vec point = {1, 1, 1, 1};
  CoreHandle scale_then_move =
      times(quarn_fmtx4_create_translation(1, 2, 3), quarn_fmtx4_create_scale(2, 2, 2));
  // Scaled first, (1, 1, 1) becomes (2, 2, 2), and the move then gives (3, 4, 5).
  expect_near(apply(scale_then_move, point), {3, 4, 5, 1});
  CoreHandle move_then_scale =
      times(quarn_fmtx4_create_scale(2, 2, 2), quarn_fmtx4_create_translation(1, 2, 3));
  // Moved first, the point becomes (2, 3, 4), and doubling gives (4, 6, 8).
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
  // The variables still held 4, 5 and 6, so the zeros must have been written by the call.
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(z, 0);
  // The last row is now (1, 2, 3, 1), so the x unit vector picks up 1 in w.
  expect_near(apply(transposed, {1, 0, 0, 0}), {1, 0, 0, 1});
  // The turn takes (1, 0, 0) to (0, 1, 0), and the translation adds (4, 5, 6).
  expect_near(apply(m, {1, 0, 0, 1}), {4, 6, 6, 1});
  // `m` and `transposed` already went with the apply calls.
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
    // Retained for each axis, because apply gives back one reference and the product is needed
    // four times.
    expect_near(apply(quarn_handle_retain(product), unit), unit);
  }
  for (CoreHandle h : {m, inverse, product}) quarn_handle_release(h);
}

TEST_F(C35_Vectors, Vec4LengthAndDotUseAllFourComponents) {
  CoreHandle a = quarn_fvec4_create(1, 2, 3, 4);
  CoreHandle b = quarn_fvec4_create(-1, 0, 1, 2);
  // -1 + 0 + 3 + 8 = 10; without w it would be 2.
  EXPECT_FLOAT_EQ(quarn_fvec4_dot(a, b), 10);
  EXPECT_FLOAT_EQ(quarn_fvec4_length(a), std::sqrt(30.0f));
  CoreHandle unit = quarn_fvec4_normalized(b);
  EXPECT_FLOAT_EQ(quarn_fvec4_length(unit), 1);
  // The squares of b sum to 1 + 0 + 1 + 4 = 6.
  EXPECT_FLOAT_EQ(quarn_fvec4_get_w(unit), 2 / std::sqrt(6.0f));
  for (CoreHandle h : {a, b, unit}) quarn_handle_release(h);
}

// Every getter and setter of both kinds, each told from the others.
struct ComponentCase {
  const char* name;
  bool vec4;
  // The component's place in a Vec, by which read and the expected values are matched.
  std::size_t index;
  float (*get)(CoreHandle);
  void (*set)(CoreHandle, float);
};

// read walks this table too, so a component left out here would read as 0.
const ComponentCase kComponents[] = {
    {"vec3 x", false, 0, quarn_fvec3_get_x, quarn_fvec3_set_x},
    {"vec3 y", false, 1, quarn_fvec3_get_y, quarn_fvec3_set_y},
    {"vec3 z", false, 2, quarn_fvec3_get_z, quarn_fvec3_set_z},
    {"vec4 x", true, 0, quarn_fvec4_get_x, quarn_fvec4_set_x},
    {"vec4 y", true, 1, quarn_fvec4_get_y, quarn_fvec4_set_y},
    {"vec4 z", true, 2, quarn_fvec4_get_z, quarn_fvec4_set_z},
    {"vec4 w", true, 3, quarn_fvec4_get_w, quarn_fvec4_set_w},
};

CoreHandle makeVector(bool vec4, const Vec& c) {
  return vec4 ? quarn_fvec4_create(c[0], c[1], c[2], c[3]) : quarn_fvec3_create(c[0], c[1], c[2]);
}

// The components as the getters of the vector's kind read them (w is 0 for a vec3).
Vec read(bool vec4, CoreHandle v) {
  Vec out{};
  for (const ComponentCase& c : kComponents)
    if (c.vec4 == vec4) out[c.index] = c.get(v);
  return out;
}

bool sameFloat(float a, float b) {
  // Compares bits, because == would take -0.0f for 0.0f. One NaN matches any other, whatever its
  // bits.
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

TEST_F(C35_Vectors, EachComponentReadsBackAsCreatedOrLastSet) {
  const Vec created = {1, 2, 3, 4};
  for (const ComponentCase& c : kComponents) {
    SCOPED_TRACE(c.name);
    CoreHandle v = makeVector(c.vec4, created);
    EXPECT_EQ(c.get(v), created[c.index]);
    // Negative zero, the smallest subnormal, a value near the float limit, infinity and NaN: a
    // setter that rounds, flushes or clamps would change one of them.
    for (float value :
         {-0.0f, 1e-45f, -3e38f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
      c.set(v, value);
      Vec want = created;
      // read leaves w at 0 for a vec3, so the expected value must do the same.
      if (!c.vec4) want[3] = 0;
      want[c.index] = value;
      // All components are read, so a setter that also writes a neighbour is caught.
      const Vec got = read(c.vec4, v);
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(sameFloat(got[i], want[i])) << i << ": " << got[i];
    }
    quarn_handle_release(v);
  }
}

// Within `ulps` units in the last place of the float nearest `want`.
void expectUlps(float got, double want, int ulps) {
  const float nearest = static_cast<float>(std::fabs(want));
  // The gap to the next float above. For -5 it is 2^-21, so 4 ulps allow about 1.9e-6; for 0 it is
  // the smallest subnormal, so the result must be all but exactly 0.
  const float step = std::nextafter(nearest, std::numeric_limits<float>::infinity()) - nearest;
  EXPECT_LE(std::fabs(got - want), ulps * static_cast<double>(step)) << got << " for " << want;
}

TEST_F(C35_Vectors, LengthsAndDirectionsOfBothKindsAgreeWithDoubleArithmetic) {
  // Squared lengths from 1e-35 to 1e37: finite normal floats, where the contract asks this.
  const Vec cases[] = {{1, 2, 2, 4},
                       {-3, 0, 4, 0},
                       {0.1f, 0.2f, 0.3f, 0.4f},
                       {1e18f, -2e18f, 3e18f, 1e18f},
                       {1e-18f, 2e-18f, -2e-18f, 1e-18f},
                       {0, 0, -5, 0}};
  for (bool vec4 : {false, true}) {
    for (const Vec& c : cases) {
      SCOPED_TRACE(testing::Message() << (vec4 ? "vec4 " : "vec3 ") << c[0] << " " << c[1] << " "
                                      << c[2] << " " << c[3]);
      const std::size_t n = vec4 ? 4 : 3;
      double squared = 0;
      // One factor is widened first, so the product is formed in double. For {1, 2, 2, 4} the
      // length is 3 as a vec3 and 5 as a vec4.
      for (std::size_t i = 0; i < n; ++i) squared += double{c[i]} * c[i];
      const double length = std::sqrt(squared);
      CoreHandle v = makeVector(vec4, c);
      expectUlps(vec4 ? quarn_fvec4_length(v) : quarn_fvec3_length(v), length, 4);
      CoreHandle unit = vec4 ? quarn_fvec4_normalized(v) : quarn_fvec3_normalized(v);
      ASSERT_NE(unit, nullptr);
      EXPECT_STREQ(quarn_handle_type_name(unit), vec4 ? "quarn::fvec4" : "quarn::fvec3");
      const Vec got = read(vec4, unit);
      for (std::size_t i = 0; i < n; ++i) expectUlps(got[i], c[i] / length, 4);
      EXPECT_TRUE(sameFloat(read(vec4, v)[0], c[0]));  // the vector itself unchanged
      quarn_handle_release(unit);
      quarn_handle_release(v);
    }
  }
}

using Matrix = std::array<Vec, 4>;  // columns

// The matrix's columns, as it maps the unit vectors; leaves m to the caller.
Matrix columnsOf(CoreHandle m) {
  Matrix out{};
  for (std::size_t j = 0; j < 4; ++j) {
    Vec unit{};
    unit[j] = 1;
    // A matrix times unit vector j is its column j, so entries are indexed out[column][row].
    out[j] = apply(quarn_handle_retain(m), unit);
  }
  return out;
}

CoreHandle transposed(CoreHandle m) {
  CoreHandle t = quarn_fmtx4_transpose(m);
  // Uses up its argument, so calls can be nested inside times without leaving a handle behind.
  quarn_handle_release(m);
  return t;
}

// Within float rounding of a sum of products: relative to the sum of their magnitudes.
void expectSum(float got, double want, double magnitudes) {
  // Terms may cancel: 100 - 99 is 1, but the magnitudes sum to 199 and allow about 8e-5. The small
  // constant keeps the tolerance above zero when every term is 0.
  EXPECT_NEAR(got, want, 4e-7 * magnitudes + 1e-30);
}

// Matrices whose last row is not (0, 0, 0, 1), so that a product or inverse taking them for
// affine ones is told from the real one.
CoreHandle generalA() {
  // The transposed translation puts (1, -2, 3, 1) in the last row, which the factors on the right
  // then turn and scale.
  return times(transposed(quarn_fmtx4_create_translation(1, -2, 3)),
               times(quarn_fmtx4_create_rotation_x(0.4f), quarn_fmtx4_create_scale(2, 3, 0.5f)));
}

CoreHandle generalB() {
  return times(quarn_fmtx4_create_translation(0.5f, 4, -1),
               times(transposed(quarn_fmtx4_create_translation(-1, 2, 0.25f)),
                     quarn_fmtx4_create_rotation_z(1.1f)));
}

TEST_F(C37_Matrix, ProductsAndTransformsOfGeneralMatricesAgreeWithDoubleArithmetic) {
  CoreHandle a = generalA();
  CoreHandle b = generalB();
  const Matrix ea = columnsOf(a);
  const Matrix eb = columnsOf(b);
  // Column 0 of the right factor is (2, 0, 0, 0), and the last row (1, -2, 3, 1) turns that into a
  // 2 here.
  EXPECT_NE(ea[0][3], 0.0f);  // a general matrix indeed
  CoreHandle product = quarn_fmtx4_multiply(a, b);
  const Matrix ep = columnsOf(product);
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 4; ++col) {
      SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
      double want = 0, magnitudes = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        // Row of a times column of b. The column index comes first, so k is the first index in
        // `ea` and the second in `eb`.
        want += double{ea[k][row]} * eb[col][k];
        magnitudes += std::fabs(double{ea[k][row]} * eb[col][k]);
      }
      expectSum(ep[col][row], want, magnitudes);
    }
  }
  const Vec v = {0.5f, -1, 2, 3};
  // Retained because `a` is released with the others at the end.
  const Vec moved = apply(quarn_handle_retain(a), v);
  for (std::size_t row = 0; row < 4; ++row) {
    double want = 0, magnitudes = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      want += double{ea[k][row]} * v[k];
      magnitudes += std::fabs(double{ea[k][row]} * v[k]);
    }
    expectSum(moved[row], want, magnitudes);
  }
  for (CoreHandle h : {a, b, product}) quarn_handle_release(h);
}

TEST_F(C37_Matrix, TheInverseOfAGeneralMatrixTimesItIsTheIdentity) {
  CoreHandle m = times(generalA(), generalB());
  CoreHandle inverse = quarn_fmtx4_inverse(m);
  ASSERT_NE(inverse, nullptr);
  // Tried on both sides, as an inverse must undo the matrix either way. Both products are made
  // before the first pass, and each is released in its own.
  for (CoreHandle product : {quarn_fmtx4_multiply(m, inverse), quarn_fmtx4_multiply(inverse, m)}) {
    const Matrix got = columnsOf(product);
    for (std::size_t j = 0; j < 4; ++j) {
      Vec unit{};
      unit[j] = 1;
      SCOPED_TRACE(j);
      for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[j][i], unit[i], 1e-4f);
    }
    quarn_handle_release(product);
  }
  quarn_handle_release(m);
  quarn_handle_release(inverse);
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
        // At most 34999, well within the whole numbers a float holds exactly. Every value written
        // is therefore whole, and a fraction can't have come from any single write.
        const float k = static_cast<float>(t * 10000 + i);
        quarn_fvec3_set_x(v, k);
        const float seen = quarn_fvec3_get_x(v);
        // Another thread may have written since, so the reading is checked for being whole and not
        // for being k.
        if (seen != std::floor(seen)) torn = true;
        quarn_fmtx4_set_translation(m, k, k, k);
        float x = 0, y = 0, z = 0;
        quarn_fmtx4_get_translation(m, &x, &y, &z);
        for (float c : {x, y, z})
          if (c != std::floor(c)) torn = true;
      }
    });
  }
  // The threads use `v`, `m` and `torn` by reference, so they must end before the check and the
  // releases.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(torn);
  quarn_handle_release(v);
  quarn_handle_release(m);
}

}  // namespace
