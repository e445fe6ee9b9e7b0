// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include <QuarnCore/Vectors.hpp>

#include <map>
#include <sstream>
#include <string>
#include <string_view>

using quarn::vec3;
using quarn::vec4;

// Runs the vector wrappers against a fake core that records each call as text and answers float
// reads from a table. The tests fill the table, act on vec3 and vec4 objects, then compare the
// whole recorded list, so an extra, missing or reordered core call fails. Handles appear as h1, h2
// and so on in order of creation, which makes the order of the create calls in a test part of its
// expectations.
class VectorsContract : public FakeCoreTest {
protected:
  // Component reads answer from this table, by core function name.
  void SetUp() override {
    FakeCoreTest::SetUp();
    // The lambda looks the name up at call time, so a test can change an answer between two reads.
    // The handle is ignored: two vec3 objects get the same x. A function with no entry answers 0.
    core.floatResult = [this](std::string_view function, CoreHandle) {
      const auto found = results.find(std::string(function));
      return found == results.end() ? 0.0f : found->second;
    };
  }
  std::map<std::string, float> results;
};

TEST_F(VectorsContract, CreateFillsOmittedComponentsWithZeroAndReleasesOnce) {
  // Each result goes at the end of its statement.
  EXPECT_TRUE(vec3::create());
  // Omitted components become 0 and do not repeat the given one: create(1) must reach the core as
  // (1, 0, 0).
  EXPECT_TRUE(vec3::create(1));
  EXPECT_TRUE(vec3::create(1, 2));
  EXPECT_TRUE(vec3::create(1, 2, 3));
  EXPECT_TRUE(vec4::create());
  EXPECT_TRUE(vec4::create(1, 2, 3, 4));
  EXPECT_EQ(core.calls(), (Calls{"quarn_fvec3_create(0, 0, 0)", "quarn_handle_release(h1)",
                                 "quarn_fvec3_create(1, 0, 0)", "quarn_handle_release(h2)",
                                 "quarn_fvec3_create(1, 2, 0)", "quarn_handle_release(h3)",
                                 "quarn_fvec3_create(1, 2, 3)", "quarn_handle_release(h4)",
                                 "quarn_fvec4_create(0, 0, 0, 0)", "quarn_handle_release(h5)",
                                 "quarn_fvec4_create(1, 2, 3, 4)", "quarn_handle_release(h6)"}));
}

TEST_F(VectorsContract, EachComponentAccessIsOneCoreCallAndNothingIsCached) {
  auto v = vec3::create();
  auto w = vec4::create();
  // Drops the two create calls from the record but does not restart the numbering, so v stays h1
  // and w stays h2.
  core.clearCalls();
  results["quarn_fvec3_get_x"] = 1;
  EXPECT_EQ(v->x(), 1);
  // Changing the answer between two reads exposes a cache: a wrapper that kept the first x would
  // still return 1 here.
  results["quarn_fvec3_get_x"] = 2;
  EXPECT_EQ(v->x(), 2);
  v->setX(5);
  v->setY(6);
  v->setZ(7);
  v->y();
  v->z();
  w->setX(1);
  w->setY(2);
  w->setZ(3);
  w->setW(4);
  w->x();
  w->y();
  w->z();
  w->w();
  // A length is one core call of its own, not a calculation from component reads.
  v->length();
  w->length();
  EXPECT_EQ(core.calls(),
            (Calls{"quarn_fvec3_get_x(h1)", "quarn_fvec3_get_x(h1)", "quarn_fvec3_set_x(h1, 5)",
                   "quarn_fvec3_set_y(h1, 6)", "quarn_fvec3_set_z(h1, 7)", "quarn_fvec3_get_y(h1)",
                   "quarn_fvec3_get_z(h1)", "quarn_fvec4_set_x(h2, 1)", "quarn_fvec4_set_y(h2, 2)",
                   "quarn_fvec4_set_z(h2, 3)", "quarn_fvec4_set_w(h2, 4)", "quarn_fvec4_get_x(h2)",
                   "quarn_fvec4_get_y(h2)", "quarn_fvec4_get_z(h2)", "quarn_fvec4_get_w(h2)",
                   "quarn_fvec3_length(h1)", "quarn_fvec4_length(h2)"}));
}

TEST_F(VectorsContract, Vec4FromVec3ReadsXThenYThenZAndCreatesOnce) {
  results = {{"quarn_fvec3_get_x", 1}, {"quarn_fvec3_get_y", 2}, {"quarn_fvec3_get_z", 3}};
  auto v = vec3::create();
  core.clearCalls();
  // Both results stay in variables until the test ends, so no release shows up in the expected
  // list.
  auto withZeroW = vec4::create(*v);
  auto withW = vec4::create(*v, 0.5f);
  EXPECT_EQ(core.calls(), (Calls{"quarn_fvec3_get_x(h1)", "quarn_fvec3_get_y(h1)",
                                 "quarn_fvec3_get_z(h1)", "quarn_fvec4_create(1, 2, 3, 0)",
                                 "quarn_fvec3_get_x(h1)", "quarn_fvec3_get_y(h1)",
                                 "quarn_fvec3_get_z(h1)", "quarn_fvec4_create(1, 2, 3, 0.5)"}));
  // Only creations use up handle numbers: v took h1, so the two vec4 objects are h2 and h3 despite
  // the six reads.
  EXPECT_EQ(withZeroW->cppHandle(), fake::handle(2));
  EXPECT_EQ(withW->cppHandle(), fake::handle(3));
}

TEST_F(VectorsContract, XyzReadsXThenYThenZAndCreatesOneNewVec3) {
  results = {{"quarn_fvec4_get_x", 1}, {"quarn_fvec4_get_y", 2}, {"quarn_fvec4_get_z", 3}};
  auto v = vec4::create();
  core.clearCalls();
  // The expected list has no read of w.
  std::shared_ptr<vec3> xyz = v->xyz();
  EXPECT_EQ(xyz->cppHandle(), fake::handle(2));
  EXPECT_EQ(core.calls(), (Calls{"quarn_fvec4_get_x(h1)", "quarn_fvec4_get_y(h1)",
                                 "quarn_fvec4_get_z(h1)", "quarn_fvec3_create(1, 2, 3)"}));
}

TEST_F(VectorsContract, DotPassesTheReceiverFirst) {
  results["quarn_fvec4_dot"] = 7;
  auto a = vec4::create();
  auto b = vec4::create();
  core.clearCalls();
  // The 7 comes from the table, so this checks that the core's result is passed through.
  EXPECT_EQ(a->dot(*b), 7);
  b->dot(*a);
  a->dot(*a);
  EXPECT_EQ(core.calls(), (Calls{"quarn_fvec4_dot(h1, h2)", "quarn_fvec4_dot(h2, h1)",
                                 "quarn_fvec4_dot(h1, h1)"}));
}

TEST_F(VectorsContract, NormalizedIsANewObjectOwningItsOwnHandle) {
  auto v3 = vec3::create();
  auto v4 = vec4::create();
  core.clearCalls();
  auto n3 = v3->normalized();
  auto n4 = v4->normalized();
  EXPECT_EQ(n3->cppHandle(), fake::handle(3));
  EXPECT_EQ(n4->cppHandle(), fake::handle(4));
  // Each reset drops the sole reference, so the release is recorded at once. The sources v3 and v4
  // are still alive, hence no release of h1 or h2.
  n3.reset();
  n4.reset();
  EXPECT_EQ(core.calls(), (Calls{"quarn_fvec3_normalized(h1)", "quarn_fvec4_normalized(h2)",
                                 "quarn_handle_release(h3)", "quarn_handle_release(h4)"}));
}

TEST_F(VectorsContract, DescriptionReadsEachComponentOnceInOrder) {
  // The values cover a fraction, a negative number, zero and whole numbers, which must print with
  // a trailing ".0".
  results = {{"quarn_fvec3_get_x", 1},    {"quarn_fvec3_get_y", 2},  {"quarn_fvec3_get_z", 3},
             {"quarn_fvec4_get_x", 0.5f}, {"quarn_fvec4_get_y", -1}, {"quarn_fvec4_get_z", 0},
             {"quarn_fvec4_get_w", 1}};
  auto v3 = vec3::create();
  auto v4 = vec4::create();
  core.clearCalls();
  EXPECT_EQ(v3->description(), "vec3(x: 1.0, y: 2.0, z: 3.0)");
  EXPECT_EQ(v4->description(), "vec4(x: 0.5, y: -1.0, z: 0.0, w: 1.0)");
  // Compared before the streaming below, which would add to the record.
  EXPECT_EQ(core.calls(),
            (Calls{"quarn_fvec3_get_x(h1)", "quarn_fvec3_get_y(h1)", "quarn_fvec3_get_z(h1)",
                   "quarn_fvec4_get_x(h2)", "quarn_fvec4_get_y(h2)", "quarn_fvec4_get_z(h2)",
                   "quarn_fvec4_get_w(h2)"}));

  std::ostringstream out;
  out << *v3 << ' ' << *v4;
  EXPECT_EQ(out.str(), "vec3(x: 1.0, y: 2.0, z: 3.0) vec4(x: 0.5, y: -1.0, z: 0.0, w: 1.0)");
}
