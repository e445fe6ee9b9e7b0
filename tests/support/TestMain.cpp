// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  // The library starts threads of its own; fork-only death tests would be unsafe then.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
#if defined(QUARN_TEST_EMULATOR)
  // A cross-built binary runs only under its emulator (the host need not have binfmt_misc),
  // so a death test re-executes it through the emulator.
  std::vector<std::string> child{QUARN_TEST_EMULATOR};
  const std::vector<std::string> self = testing::internal::GetArgvs();
  child.insert(child.end(), self.begin(), self.end());
  testing::internal::SetInjectableArgvs(child);
#endif
  return RUN_ALL_TESTS();
}
