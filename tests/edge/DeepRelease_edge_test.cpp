// SPDX-License-Identifier: MIT
// A deep chain of maps built through the binding loses its last reference on a small stack:
// the wrappers and the core free it with bounded stack.
#include "RunOnStack.hpp"

#include <QuarnCore/VarMap.hpp>

#include <quarn_core.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace {

TEST(CoreDeepRelease, AChainBuiltThroughTheBindingIsFreedOnASmallStack) {
  const int64_t baseline = quarn_debug_live_object_count();
  std::shared_ptr<quarn::VarMap> top = quarn::VarMap::create();
  {
    std::shared_ptr<quarn::VarMap> parent = top;
    for (int i = 0; i < 10'000; ++i) {
      std::shared_ptr<quarn::VarMap> child = quarn::VarMap::create();
      parent->set("child", child);
      parent = child;
    }
  }
  run_on_stack(std::size_t{256} << 10, [&] { top.reset(); });
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
}

}  // namespace
