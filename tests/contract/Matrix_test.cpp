// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include <QuarnCore/Matrix.hpp>
#include <QuarnCore/Timer.hpp>
#include <QuarnCore/Vectors.hpp>

#include <functional>
#include <sstream>

using quarn::mat4;
using quarn::vec4;

using MatrixContract = FakeCoreTest;

// Checks how the matrix wrapper maps to core calls: which function is called, with which operands
// in which order, and that results are fresh objects. The fake core numbers new objects h1, h2 and
// so on in creation order, so expected handles follow from counting the creations in a test. The
// second half runs every listed creating operation with its core function set to fail and expects
// the process to stop with that function's name.
TEST_F(MatrixContract, EachBuilderIsOneCoreCallYieldingANewMatrix) {
  struct Case {
    std::function<std::shared_ptr<mat4>()> build;
    const char* call;
  } const cases[] = {
      {[] { return mat4::create(); }, "quarn_fmtx4_create_identity()"},
      {[] { return mat4::identity(); }, "quarn_fmtx4_create_identity()"},
      {[] { return mat4::translation(1, 2, 3); }, "quarn_fmtx4_create_translation(1, 2, 3)"},
      {[] { return mat4::scale(4, 5, 6); }, "quarn_fmtx4_create_scale(4, 5, 6)"},
      {[] { return mat4::rotationX(0.5f); }, "quarn_fmtx4_create_rotation_x(0.5)"},
      {[] { return mat4::rotationY(-1); }, "quarn_fmtx4_create_rotation_y(-1)"},
      {[] { return mat4::rotationZ(2); }, "quarn_fmtx4_create_rotation_z(2)"},
  };
  // Handles keep counting across the rows because clearCalls empties only the call log. A builder
  // that returned a shared matrix, for example for identity, would break the sequence.
  std::uintptr_t next = 1;
  for (const auto& c : cases) {
    core.clearCalls();
    const auto m = c.build();
    EXPECT_EQ(m->cppHandle(), fake::handle(next++));
    EXPECT_EQ(core.calls(), Calls{c.call});
  }
}

TEST_F(MatrixContract, ProductsPassTheLeftOperandFirstAndYieldNewObjects) {
  auto a = mat4::create();
  auto b = mat4::create();
  auto v = vec4::create();
  // The three operands already took h1, h2 and h3, so the six results below are h4 to h9 in
  // evaluation order.
  core.clearCalls();
  const auto ab = a->multiply(*b);
  const auto abByOperator = *a * *b;
  // Reversed on purpose: matrix products do not commute, so the log must show h2 before h1. It
  // also covers the operator on shared pointers.
  const auto baByPointers = b * a;
  const auto av = a->transform(*v);
  const auto avByOperator = *a * *v;
  const auto bvByPointers = b * v;
  EXPECT_EQ(core.calls(),
            (Calls{"quarn_fmtx4_multiply(h1, h2)", "quarn_fmtx4_multiply(h1, h2)",
                   "quarn_fmtx4_multiply(h2, h1)", "quarn_fmtx4_transform_vec4(h1, h3)",
                   "quarn_fmtx4_transform_vec4(h1, h3)", "quarn_fmtx4_transform_vec4(h2, h3)"}));
  // Every evaluation made a new core object.
  EXPECT_EQ(ab->cppHandle(), fake::handle(4));
  EXPECT_EQ(abByOperator->cppHandle(), fake::handle(5));
  EXPECT_EQ(baByPointers->cppHandle(), fake::handle(6));
  EXPECT_EQ(av->cppHandle(), fake::handle(7));
  EXPECT_EQ(avByOperator->cppHandle(), fake::handle(8));
  EXPECT_EQ(bvByPointers->cppHandle(), fake::handle(9));
}

TEST_F(MatrixContract, InverseAndTransposeAreOneCallEach) {
  auto m = mat4::create();
  core.clearCalls();
  const auto inverse = m->inverse();
  const auto transpose = m->transpose();
  EXPECT_EQ(inverse->cppHandle(), fake::handle(2));
  EXPECT_EQ(transpose->cppHandle(), fake::handle(3));
  EXPECT_EQ(core.calls(), (Calls{"quarn_fmtx4_inverse(h1)", "quarn_fmtx4_transpose(h1)"}));
}

TEST_F(MatrixContract, TranslationIsOneCallEachWayAndIsNeverCached) {
  auto m = mat4::create();
  core.clearCalls();
  EXPECT_EQ(m->translation(), (mat4::Translation{0, 0, 0}));  // the core wrote nothing
  // The y output is left unwritten, so reading 0 for it shows that the wrapper clears its
  // variables before the call.
  core.getTranslation = [](CoreHandle, float* x, float*, float* z) {
    *x = 1;
    *z = 3;
  };
  EXPECT_EQ(m->translation(), (mat4::Translation{1, 0, 3}));
  // The fake getter keeps answering 1, 0, 3 whatever is set. Reading that again afterwards proves
  // the value comes from the core and not from a copy of 4, 5, 6 kept in the wrapper.
  m->setTranslation({4, 5, 6});
  EXPECT_EQ(m->translation(), (mat4::Translation{1, 0, 3}));
  EXPECT_EQ(core.calls(), (Calls{"quarn_fmtx4_get_translation(h1, &, &, &)",
                                 "quarn_fmtx4_get_translation(h1, &, &, &)",
                                 "quarn_fmtx4_set_translation(h1, 4, 5, 6)",
                                 "quarn_fmtx4_get_translation(h1, &, &, &)"}));
}

TEST_F(MatrixContract, DescriptionReadsTheTranslationOnce) {
  core.getTranslation = [](CoreHandle, float* x, float* y, float* z) {
    *x = 1;
    *y = 2;
    *z = 3;
  };
  auto m = mat4::create();
  // Drops the creation call, so the log shows that one read supplies all three components of the
  // text.
  core.clearCalls();
  EXPECT_EQ(m->description(), "mat4(translation: (1.0, 2.0, 3.0))");
  EXPECT_EQ(core.calls(), Calls{"quarn_fmtx4_get_translation(h1, &, &, &)"});
  std::ostringstream out;
  out << *m;
  EXPECT_EQ(out.str(), "mat4(translation: (1.0, 2.0, 3.0))");
}

// Every operation of the math types and Timer that gets a new object from the core.
struct CreatingCall {
  // Both the function made to fail and the name expected in the fatal message. It has to be the
  // call that yields the result: xyz() on a vec4 is listed under quarn_fvec3_create.
  const char* coreFunction;
  std::function<void()> run;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// output would be a dump of the struct's bytes.
void PrintTo(const CreatingCall& call, std::ostream* out) { *out << call.coreFunction; }

class CreatingFunctionDeathTest : public FakeCoreTest,
                                  public testing::WithParamInterface<CreatingCall> {};

TEST_P(CreatingFunctionDeathTest, NullFromTheCoreIsFatalNamingTheFunction) {
  // Only the named function fails, so operands built on the way still succeed. In the row that
  // makes a vec4 from a vec3, the vec3 is created normally and the vec4 is what fails.
  core.failCreate.insert(GetParam().coreFunction);
  EXPECT_DEATH(GetParam().run(), std::string("QuarnCore fatal error: ") + GetParam().coreFunction +
                                     " returned no object");
}

// Several operations share one core function, and each has a row of its own, because each has to
// check the returned handle whichever function it came from.
INSTANTIATE_TEST_SUITE_P(
    MathAndTimer, CreatingFunctionDeathTest,
    testing::Values(
        CreatingCall{"quarn_timer_create", [] { (void)quarn::Timer::create(); }},
        CreatingCall{"quarn_fvec3_create", [] { (void)quarn::vec3::create(1, 2, 3); }},
        CreatingCall{"quarn_fvec3_normalized", [] { (void)quarn::vec3::create()->normalized(); }},
        CreatingCall{"quarn_fvec4_create", [] { (void)vec4::create(); }},
        CreatingCall{"quarn_fvec4_create", [] { (void)vec4::create(*quarn::vec3::create()); }},
        CreatingCall{"quarn_fvec4_normalized", [] { (void)vec4::create()->normalized(); }},
        CreatingCall{"quarn_fvec3_create", [] { (void)vec4::create()->xyz(); }},
        CreatingCall{"quarn_fmtx4_create_identity", [] { (void)mat4::create(); }},
        CreatingCall{"quarn_fmtx4_create_identity", [] { (void)mat4::identity(); }},
        CreatingCall{"quarn_fmtx4_create_translation", [] { (void)mat4::translation(1, 2, 3); }},
        CreatingCall{"quarn_fmtx4_create_scale", [] { (void)mat4::scale(1, 2, 3); }},
        CreatingCall{"quarn_fmtx4_create_rotation_x", [] { (void)mat4::rotationX(1); }},
        CreatingCall{"quarn_fmtx4_create_rotation_y", [] { (void)mat4::rotationY(1); }},
        CreatingCall{"quarn_fmtx4_create_rotation_z", [] { (void)mat4::rotationZ(1); }},
        CreatingCall{"quarn_fmtx4_multiply", [] { (void)(mat4::create() * mat4::create()); }},
        CreatingCall{"quarn_fmtx4_inverse", [] { (void)mat4::create()->inverse(); }},
        CreatingCall{"quarn_fmtx4_transpose", [] { (void)mat4::create()->transpose(); }},
        CreatingCall{"quarn_fmtx4_transform_vec4",
                     [] { (void)(mat4::create() * vec4::create()); }}),
    [](const testing::TestParamInfo<CreatingCall>& info) {
      // Dropping the six characters of "quarn_" leaves the function name; the index keeps names
      // unique where a function repeats. The two quarn_fvec4_create rows become fvec4_create_3 and
      // fvec4_create_4.
      return std::string(info.param.coreFunction).substr(6) + "_" + std::to_string(info.index);
    });
