// SPDX-License-Identifier: MIT
// What the conformance tests share. Each test suite is named after the promise of
// quarn_core.h it checks ("C19_..." checks [C19]), which is how scripts/check-core names a
// failing promise.
#pragma once

#include "quarn_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kit {

/// An optional function of the core (quarn_core.h marks them), looked up at run time: null
/// where the core lacks it, whose promises are then not checked.
void* optionalFunction(const char* name);

/// The core's count of live objects, where the core has that optional function.
std::optional<std::int64_t> liveObjects();

/// Runs `call` on a thread of its own, whose last error starts out null [C16]; true when
/// the call left one.
bool setsLastError(const std::function<void()>& call);

/// The map's non-null keys, in the order the core gives them.
std::vector<std::string> keysOf(CoreHandle map);

/// Stores an encoded int under `key`; the encoder's reference goes back at once.
void setInt(CoreHandle map, const char* key, std::int32_t value);

/// Where the core counts live objects: that `baseline` and `more` are alive.
void expectLiveObjects(const std::optional<std::int64_t>& baseline, std::int64_t more = 0);

/// A test that must leave as many live objects as it found (checked where the core counts
/// them; the tests check the use counts of what they hold in any case).
class Balanced : public testing::Test {
protected:
  void TearDown() override;

private:
  const std::optional<std::int64_t> baseline_ = liveObjects();
};

}  // namespace kit
