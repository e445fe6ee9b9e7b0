// SPDX-License-Identifier: MIT
#include "FakeCoreTest.hpp"

#include <QuarnCore/ObjectWrapper.hpp>

using quarn::QuarnObject;

using ObjectWrapper = FakeCoreTest;

// Checks the base wrapper alone: an owned handle is released once with the last shared reference,
// a borrowed one is left to its owner, and property reads go to the core when asked. A null handle
// is the exception, answered without a core call.
TEST_F(ObjectWrapper, OwnedHandleIsReleasedOnceWhenTheLastReferenceGoes) {
  auto object = QuarnObject::create(fake::handle(7));
  auto second = object;
  object.reset();
  EXPECT_EQ(core.count("quarn_handle_release"), 0u);
  second.reset();
  EXPECT_EQ(core.calls(), Calls{"quarn_handle_release(h7)"});
}

TEST_F(ObjectWrapper, BorrowedHandleIsNeverReleased) {
  QuarnObject::create(fake::handle(7), false).reset();
  EXPECT_TRUE(core.calls().empty());
}

TEST_F(ObjectWrapper, EveryPropertyReadIsOneCoreCallAndCppHandleIsNone) {
  const char* names[] = {"quarn::fvec3", "quarn::Timer"};
  int read = 0;
  // Successive reads get different names, so a cached name would repeat the first. The array holds
  // just two, so the test relies on creation not reading the name; the empty call log below
  // confirms that.
  core.typeName = [&](CoreHandle) { return names[read++]; };
  core.useCount = [](CoreHandle) { return -2; };
  auto object = QuarnObject::create(fake::handle(3));

  EXPECT_EQ(object->cppHandle(), fake::handle(3));
  EXPECT_TRUE(core.calls().empty());
  EXPECT_EQ(object->typeName(), "quarn::fvec3");
  EXPECT_EQ(object->typeName(), "quarn::Timer");
  EXPECT_EQ(object->useCount(), -2);  // widened with its sign
  EXPECT_EQ(object->useCount(), -2);
  EXPECT_EQ(core.calls(), (Calls{"quarn_handle_type_name(h3)", "quarn_handle_type_name(h3)",
                                 "quarn_handle_use_count(h3)", "quarn_handle_use_count(h3)"}));
}

TEST_F(ObjectWrapper, MissingTypeNameReadsAsEmptyText) {
  EXPECT_EQ(QuarnObject::create(fake::handle(1))->typeName(), "");
}

TEST_F(ObjectWrapper, NullObjectHasAnEmptyTypeNameWithoutACoreCall) {
  EXPECT_EQ(QuarnObject::create(nullptr)->typeName(), "");
  EXPECT_TRUE(core.calls().empty());
}
