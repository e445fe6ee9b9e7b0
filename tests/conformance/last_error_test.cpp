// SPDX-License-Identifier: MIT
// The per-thread last error, whatever its wording, and the core at every point of a thread's
// and the process's teardown.
#include "Kit.hpp"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(C16_LastError, BelongsToTheFailingThreadAndSuccessfulCallsLeaveIt) {
  std::thread([] {
    EXPECT_EQ(quarn_get_last_error(), nullptr);
    quarn_fvec3_get_x(nullptr);
    const char* error = quarn_get_last_error();
    ASSERT_NE(error, nullptr);
    const std::string text = error;
    // A thread of its own has none, and failing there changes nothing here.
    std::thread([] {
      EXPECT_EQ(quarn_get_last_error(), nullptr);
      quarn_timer_start(nullptr);
    }).join();
    // Successful calls, lookups of missing keys among them, leave the text, which stays
    // valid until this thread fails again.
    CoreHandle map = quarn_varmap_create();
    kit::setInt(map, "k", 1);
    quarn_handle_release(quarn_varmap_get(map, "k"));
    EXPECT_EQ(quarn_varmap_get(map, "missing"), nullptr);
    EXPECT_FALSE(quarn_varmap_contains(map, "missing") & 1u);
    quarn_varmap_remove(map, "missing");
    quarn_handle_release(quarn_varmap_clone(map));
    quarn_handle_release(map);
    EXPECT_EQ(quarn_get_last_error(), error);
    EXPECT_EQ(std::string(error), text);
  }).join();
}

// Well-formed UTF-8: no stray continuation byte, no sequence cut short, no overlong form.
bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xc2 ? 0
                               : lead < 0xe0 ? 2
                               : lead < 0xf0 ? 3
                               : lead < 0xf5 ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    i += length;
  }
  return true;
}

TEST(C3_TextsOut, TheLastErrorNamingALongKeyIsUtf8) {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\xc3\xbc";  // two bytes each
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::string key = std::string(cut, 'k') + name;
    std::thread([&] {
      CoreHandle map = quarn_varmap_create();
      quarn_varmap_invoke_callback(map, key.c_str());  // no such callback
      const char* error = quarn_get_last_error();
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(isUtf8(error)) << error;
      quarn_handle_release(map);
    }).join();
  }
}

// Uses every kind of call: make, store, read, invoke with no callback, fail, release.
bool useTheCore() {
  CoreHandle map = quarn_varmap_create();
  kit::setInt(map, "k", 7);
  CoreHandle got = quarn_varmap_get(map, "k");
  int32_t value = 0;
  const bool read = got != nullptr && (quarn_try_decode_int(got, &value) & 1u) && value == 7;
  quarn_handle_release(got);
  quarn_varmap_invoke_callback(map, "missing");
  const bool failed = quarn_get_last_error() != nullptr;
  quarn_handle_release(map);
  return read && failed;
}

bool used_in_thread_exit = false;

struct UseAtThreadExit {
  ~UseAtThreadExit() { used_in_thread_exit = useTheCore(); }
};

struct UseAtStaticDestruction {
  ~UseAtStaticDestruction() {
    if (!useTheCore()) std::_Exit(3);
  }
};

TEST(C7_Teardown, ThreadLocalDestructorsAtexitHandlersAndStaticDestructorsMayUseTheCore) {
  std::thread([] {
    thread_local UseAtThreadExit late;
    (void)late;
    quarn_handle_release(quarn_fvec3_create(1, 2, 3));  // the core's own per-thread state first
  }).join();
  EXPECT_TRUE(used_in_thread_exit);

  EXPECT_EXIT(
      {
        static UseAtStaticDestruction late;
        (void)late;
        std::atexit([] {
          if (!useTheCore()) std::_Exit(2);
        });
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
