// SPDX-License-Identifier: MIT
#include <QuarnCore/ObjectWrapper.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using quarn::QuarnObject;

// Checks who gives back a core reference, using the object's use count and the global count of
// live objects. An owning wrapper releases one reference when it goes, a borrowing wrapper
// releases none, and the last reference may be dropped on a thread other than the creating one.
// Both tests must end at the live count they started from.
TEST(ObjectWrapperOnCore, WrapperGivesItsReferenceBackExactlyOnce) {
  const auto baseline = quarn_debug_live_object_count();
  {
    auto owner = QuarnObject::create(quarn_timer_create());
    EXPECT_EQ(owner->typeName(), "quarn::Timer");
    EXPECT_EQ(owner->useCount(), 1);

    CoreHandle extra = quarn_handle_retain(owner->cppHandle());
    auto borrower = QuarnObject::create(extra, false);
    EXPECT_EQ(owner->useCount(), 2);
    borrower.reset();
    EXPECT_EQ(owner->useCount(), 2);  // a borrowed handle is not released
    quarn_handle_release(extra);
    EXPECT_EQ(owner->useCount(), 1);
  }
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

TEST(ObjectWrapperOnCore, LastReferenceMayGoOnAnyThread) {
  const auto baseline = quarn_debug_live_object_count();
  std::vector<std::shared_ptr<QuarnObject>> objects;
  for (int i = 0; i < 64; ++i) {
    objects.push_back(QuarnObject::create(quarn_fvec3_create(1, 2, 3)));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&objects, t] {
      // Thread t takes indices t, t + 4, t + 8 and so on, so no two threads touch the same
      // shared_ptr.
      for (std::size_t i = t; i < objects.size(); i += 4) {
        objects[i].reset();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}
