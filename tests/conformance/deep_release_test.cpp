// SPDX-License-Identifier: MIT
// Releasing deeply nested maps: every way a chain of maps can lose its last reference frees
// it with bounded stack, however deep it is.
#include "Kit.hpp"
#include "RunOnStack.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Hangs a chain of `depth` maps under `holder`, each under "child" of the one above and
// held by it alone, and `leaf` under "leaf" of the deepest.
void hang_chain(CoreHandle holder, int depth, CoreHandle leaf) {
  CoreHandle parent = holder;
  for (int i = 0; i < depth; ++i) {
    CoreHandle child = quarn_varmap_create();
    quarn_varmap_set(parent, "child", child);
    quarn_handle_release(child);
    parent = child;
  }
  quarn_varmap_set(parent, "leaf", leaf);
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

TEST(C13_DeepRelease, EveryReleasePathFreesAVeryDeepChainOnAnOrdinaryStack) {
  for (const ReleasePath& path : kPaths) {
    SCOPED_TRACE(path.what);
    const auto baseline = kit::liveObjects();
    CoreHandle leaf = quarn_fvec3_create(1, 2, 3);
    CoreHandle holder = quarn_varmap_create();
    hang_chain(holder, kDeep, leaf);
    kit::expectLiveObjects(baseline, 2 + kDeep);
    run_on_stack(kEightMiB, [&] { path.release(holder); });
    // The whole chain went: the deepest map gave its reference to the leaf back.
    EXPECT_EQ(quarn_handle_use_count(leaf), 1);
    quarn_handle_release(leaf);
    kit::expectLiveObjects(baseline);
  }
}

}  // namespace
