// SPDX-License-Identifier: MIT
#include "LibraryAccess.hpp"

#include <QuarnCore/Lifecycle.hpp>
#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <sstream>
#include <vector>

using quarn::mat4;
using quarn::vec3;
using quarn::vec4;

namespace {

// Runs the matrix and vector wrappers against the core and compares the results with values worked
// out by hand. Transformed vectors go through near(), which allows a small error in each
// component, while values that are merely stored and read back are compared exactly. Factories and
// operators yield shared pointers, so results are dereferenced before they are compared. Several
// tests also fix which operations return a fresh object and when two wrappers share one core
// vector.
constexpr float kTolerance = 1e-5f;
constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;

testing::AssertionResult near(const vec4& v, float x, float y, float z, float w) {
  const float got[] = {v.x(), v.y(), v.z(), v.w()};
  const float want[] = {x, y, z, w};
  for (int i = 0; i < 4; ++i) {
    // The negated <= makes a NaN component fail: comparisons with NaN are false, so a plain > test
    // would let it pass.
    if (!(std::fabs(got[i] - want[i]) <= kTolerance)) {
      return testing::AssertionFailure()
             << v << " is not near (" << x << ", " << y << ", " << z << ", " << w << ")";
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace

TEST(MathOnCore, AQuarterTurnTurnsEachAxisCounterClockwise) {
  struct Case {
    std::shared_ptr<mat4> rotation;
    float from[3];
    float to[3];
  } const cases[] = {
      {mat4::rotationX(kQuarterTurn), {0, 1, 0}, {0, 0, 1}},
      {mat4::rotationY(kQuarterTurn), {0, 0, 1}, {1, 0, 0}},
      {mat4::rotationZ(kQuarterTurn), {1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    const auto turned = c.rotation * vec4::create(c.from[0], c.from[1], c.from[2], 1);
    EXPECT_TRUE(near(*turned, c.to[0], c.to[1], c.to[2], 1));
  }
}

TEST(MathOnCore, TheRightOperandOfAProductActsFirst) {
  const auto point = vec4::create(1, 1, 1, 1);
  const auto translateAfterScale = mat4::translation(1, 2, 3) * mat4::scale(2, 2, 2);
  const auto scaleAfterTranslate = mat4::scale(2, 2, 2) * mat4::translation(1, 2, 3);
  // Scaling first turns (1, 1, 1) into (2, 2, 2), and adding (1, 2, 3) gives (3, 4, 5). In the
  // other order the sum (2, 3, 4) is doubled to (4, 6, 8).
  EXPECT_TRUE(near(*(translateAfterScale * point), 3, 4, 5, 1));
  EXPECT_TRUE(near(*scaleAfterTranslate->transform(*point), 4, 6, 8, 1));
  EXPECT_TRUE(near(*point, 1, 1, 1, 1));  // the argument is left alone
}

TEST(MathOnCore, AMatrixTimesItsInverseIsTheIdentity) {
  const auto m = mat4::translation(1, -2, 3) * mat4::rotationZ(0.7f) * mat4::rotationX(-1.1f) *
                 mat4::scale(2, 3, 0.5f);
  const auto product = m * m->inverse();
  // Each basis vector picks out one column of the product, so these four checks together cover all
  // sixteen entries.
  EXPECT_TRUE(near(*(product * vec4::create(1, 0, 0, 0)), 1, 0, 0, 0));
  EXPECT_TRUE(near(*(product * vec4::create(0, 1, 0, 0)), 0, 1, 0, 0));
  EXPECT_TRUE(near(*(product * vec4::create(0, 0, 1, 0)), 0, 0, 1, 0));
  EXPECT_TRUE(near(*(product * vec4::create(0, 0, 0, 1)), 0, 0, 0, 1));
}

TEST(MathOnCore, TranslationReadsBackWhatWasWrittenAndTransposeMovesIt) {
  const auto m = mat4::translation(1, 2, 3);
  EXPECT_EQ(m->translation(), (mat4::Translation{1, 2, 3}));
  EXPECT_EQ(m->description(), "mat4(translation: (1.0, 2.0, 3.0))");
  m->setTranslation({-4, 0.5f, 6});
  EXPECT_EQ(m->translation(), (mat4::Translation{-4, 0.5f, 6}));
  // Since matrices multiply column vectors, the translation sits in the last column; transposing
  // moves it to the bottom row and leaves zeros where translation() reads.
  EXPECT_EQ(m->transpose()->translation(), (mat4::Translation{0, 0, 0}));
  EXPECT_EQ(mat4::create()->translation(), (mat4::Translation{0, 0, 0}));
}

TEST(MathOnCore, NormalizedHasLengthOneAndLeavesTheReceiver) {
  const auto v3 = vec3::create(3, 4, 12);
  const auto n3 = v3->normalized();
  EXPECT_NEAR(n3->length(), 1, kTolerance);
  EXPECT_NEAR(n3->x(), 3.0f / 13, kTolerance);
  // 9 + 16 + 144 = 169, so the length is 13; a receiver scaled in place would now report 1.
  EXPECT_EQ(v3->length(), 13);

  const auto v4 = vec4::create(1, 2, 2, 4);
  const auto n4 = v4->normalized();
  EXPECT_NE(n4, v4);
  EXPECT_NEAR(n4->length(), 1, kTolerance);
  // The length is sqrt(1 + 4 + 4 + 16) = 5, so each component is divided by 5.
  EXPECT_TRUE(near(*n4, 0.2f, 0.4f, 0.4f, 0.8f));
  EXPECT_EQ(v4->dot(*v4), 25);
  // 1*1 + 2*0 + 2*1 + 4*0.5 = 5, so w takes part in the dot product.
  EXPECT_EQ(v4->dot(*vec4::create(1, 0, 1, 0.5f)), 5);
}

TEST(MathOnCore, TwoWrappersOfOneCoreVectorSeeTheSameComponents) {
  const auto v = vec3::create(1, 2, 3);
  // The second wrapper only borrows the handle, so v has to stay alive for as long as other is
  // used.
  const auto other = quarn::detail::LibraryAccess::wrap<vec3>(v->cppHandle(), /*owned=*/false);
  other->setX(7);
  EXPECT_EQ(v->x(), 7);
  v->setZ(-1);
  EXPECT_EQ(other->z(), -1);
}

TEST(MathOnCore, CopiesBetweenVec3AndVec4AreIndependent) {
  const auto v3 = vec3::create(1, 2, 3);
  const auto v4 = vec4::create(*v3);
  EXPECT_TRUE(near(*v4, 1, 2, 3, 0));
  v3->setX(9);
  EXPECT_EQ(v4->x(), 1);

  const auto back = v4->xyz();
  v4->setY(8);
  EXPECT_EQ(back->description(), "vec3(x: 1.0, y: 2.0, z: 3.0)");
  back->setZ(5);
  EXPECT_EQ(v4->z(), 3);
}

TEST(MathOnCore, DescriptionsUseTheFloatTextForm) {
  std::ostringstream out;
  out << *vec3::create(1, 2, 3) << ' ' << *vec4::create(0.5f, -1, 0, 1);
  EXPECT_EQ(out.str(), "vec3(x: 1.0, y: 2.0, z: 3.0) vec4(x: 0.5, y: -1.0, z: 0.0, w: 1.0)");
}

TEST(MathOnCore, EdgeResultsOfTheCoreComeBackAsObjects) {
  // A zero scale on y makes the determinant 0, so there is no inverse: the result is still an
  // object, but with NaN inside and an error text set.
  const auto singular = mat4::scale(1, 0, 1)->inverse();
  EXPECT_TRUE(std::isnan(singular->translation().x));
  EXPECT_NE(quarn::lastError(), "");
  // A zero vector has no direction to keep; the expected result is zeros, not the NaN that 0 / 0
  // would give.
  const auto zero = vec3::create()->normalized();
  EXPECT_EQ(zero->description(), "vec3(x: 0.0, y: 0.0, z: 0.0)");
}

TEST(MathOnCore, EveryResultGivesItsCoreObjectBack) {
  // Counting from a baseline keeps the test independent of core objects that were alive before it
  // began.
  const auto baseline = quarn_debug_live_object_count();
  {
    const auto m = mat4::rotationY(1) * mat4::translation(1, 2, 3);
    const auto v = vec4::create(*vec3::create(1, 2, 3), 1);
    const std::vector<std::shared_ptr<quarn::QuarnObject>> kept = {
        (m * v)->xyz()->normalized(), m->inverse(), m->transpose(), mat4::identity()};
    // Only m, v and the kept results are alive: every intermediate is already gone.
    EXPECT_EQ(quarn_debug_live_object_count(), baseline + 2 + static_cast<int>(kept.size()));
  }
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}
