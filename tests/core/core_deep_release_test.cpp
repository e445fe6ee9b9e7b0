// SPDX-License-Identifier: MIT
// Releasing deeply nested maps: every way a chain of maps can lose its last reference frees
// it with bounded stack, however deep it is.
#include "quarn_core.h"

#include "RunOnStack.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Hangs a chain of `depth` maps under `holder`, each under "child" of the one above and
// held by it alone.
void hang_chain(CoreHandle holder, int depth) {
  CoreHandle parent = holder;
  for (int i = 0; i < depth; ++i) {
    CoreHandle child = quarn_varmap_create();
    quarn_varmap_set(parent, "child", child);
    quarn_handle_release(child);
    parent = child;
  }
}

// One way the chain under "child" of `holder` loses its last reference; each also gives
// back the caller's reference to `holder`.
struct ReleasePath {
  const char* what;
  void (*release)(CoreHandle holder);
};

const ReleasePath kPaths[] = {
    {"the last release of the holder", [](CoreHandle holder) { quarn_handle_release(holder); }},
    {"remove",
     [](CoreHandle holder) {
       quarn_varmap_remove(holder, "child");
       quarn_handle_release(holder);
     }},
    {"clear",
     [](CoreHandle holder) {
       quarn_varmap_clear(holder);
       quarn_handle_release(holder);
     }},
    {"set replacing the value",
     [](CoreHandle holder) {
       CoreHandle other = quarn_fvec3_create(1, 2, 3);
       quarn_varmap_set(holder, "child", other);
       quarn_handle_release(other);
       quarn_handle_release(holder);
     }},
    {"the destruction of a clone",
     [](CoreHandle holder) {
       CoreHandle clone = quarn_varmap_clone(holder);
       quarn_handle_release(holder);  // the clone now holds the chain alone
       quarn_handle_release(clone);
     }},
};

constexpr int kDeep = 200'000;
constexpr std::size_t kEightMiB = std::size_t{8} << 20;

TEST(CoreDeepRelease, EveryReleasePathFreesAVeryDeepChainOnAnOrdinaryStack) {
  for (const ReleasePath& path : kPaths) {
    SCOPED_TRACE(path.what);
    const int64_t baseline = quarn_debug_live_object_count();
    CoreHandle holder = quarn_varmap_create();
    hang_chain(holder, kDeep);
    ASSERT_EQ(quarn_debug_live_object_count(), baseline + 1 + kDeep);
    run_on_stack(kEightMiB, [&] { path.release(holder); });
    EXPECT_EQ(quarn_debug_live_object_count(), baseline);
  }
}

}  // namespace
