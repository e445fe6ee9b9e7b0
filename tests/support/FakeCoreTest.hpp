// SPDX-License-Identifier: MIT
#pragma once

#include "FakeCore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// Fixture for contract tests: a fresh fake core for every test.
class FakeCoreTest : public testing::Test {
protected:
  void SetUp() override { core.reset(); }
  // Whatever a test scripts, the binding never gives back a reference it no longer holds.
  void TearDown() override { EXPECT_EQ(core.overReleases(), Calls{}); }

  using Calls = std::vector<std::string>;

  fake::FakeCore& core = fake::FakeCore::instance();
};
