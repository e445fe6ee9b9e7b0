// SPDX-License-Identifier: MIT
// The last error keeps texts of every length whole while its thread runs, also one built
// from the previous text, and gives back what it holds when the thread exits.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

const std::string kPrefix = "quarn_varmap_invoke_callback: no callback under key '";

TEST(CoreLastError, TextsOfEveryLengthAreKeptWholeAndMayQuoteThePreviousOne) {
  // On a thread of its own, so that its exit gives back what the longer texts hold.
  std::thread([] {
    CoreHandle map = quarn_varmap_create();
    // Total lengths around the point where a text stops fitting in the thread's own storage.
    for (std::size_t total : {kPrefix.size() + 2, std::size_t{254}, std::size_t{255},
                              std::size_t{256}, std::size_t{257}, std::size_t{5000}}) {
      SCOPED_TRACE(total);
      const std::string key(total - kPrefix.size() - 1, 'k');
      quarn_varmap_invoke_callback(map, key.c_str());
      const std::string text = kPrefix + key + "'";
      ASSERT_EQ(text.size(), total);
      EXPECT_EQ(quarn_get_last_error(), text);
      quarn_varmap_invoke_callback(map, quarn_get_last_error());
      EXPECT_EQ(quarn_get_last_error(), kPrefix + text + "'");
    }
    quarn_handle_release(map);
  }).join();
}

}  // namespace
