#pragma once

#include "FakeCore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/// Fixture for contract tests: a fresh fake core for every test.
class FakeCoreTest : public testing::Test {
protected:
  void SetUp() override { core.reset(); }

  using Calls = std::vector<std::string>;

  fake::FakeCore& core = fake::FakeCore::instance();
};
