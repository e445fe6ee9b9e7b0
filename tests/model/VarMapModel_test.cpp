// SPDX-License-Identifier: MIT
// A long seeded sequence of VarMap operations, each applied to the binding on our core and
// to a plain model, compared after every step.
#include "VarMapModel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

// QUARN_MODEL_SEED and QUARN_MODEL_STEPS replay or extend a run.
std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

TEST(VarMapModel, ASeededRunOfAHundredThousandOperationsMatchesThePlainModel) {
  std::uint64_t const seed = fromEnvironment("QUARN_MODEL_SEED", 20261218);
  std::uint64_t const steps = fromEnvironment("QUARN_MODEL_STEPS", 100000);

  quarn::model::RandomSource source(seed);
  std::optional<std::string> failure;
  std::uint64_t failedAt = 0;
  std::string operation;
  quarn::model::Figures figures;
  {
    quarn::model::Runner runner;
    for (std::uint64_t step = 0; step < steps && !failure; ++step) {
      failure = runner.step(source);
      failedAt = step;
      operation = runner.lastOperation();
    }
    if (!failure) {
      failure = runner.finish();
      failedAt = steps;
      operation = "end of the run";
    }
    figures = runner.figures();
  }  // standard output is the terminal's again from here

  ASSERT_FALSE(failure.has_value())
      << "seed " << seed << ", step " << failedAt << " (" << operation << "): " << *failure
      << "\nreplay: QUARN_MODEL_SEED=" << seed << " QUARN_MODEL_STEPS=" << failedAt + 1;
  std::cout << "figures: model seed " << seed << ": " << figures.steps << " operations, "
            << figures.invocations << " invocations, " << figures.delivered << " callable runs and "
            << figures.warnings << " warning lines checked, " << figures.callbacksMade
            << " callback objects made\n";
  for (const auto& [name, count] : figures.operations) {
    std::cout << "  " << name << ": " << count << '\n';
  }
  // The run must have reached every kind of outcome, or it checked less than it claims.
  EXPECT_GT(figures.delivered, figures.invocations / 10);
  EXPECT_GT(figures.warnings, 0u);
}

}  // namespace
