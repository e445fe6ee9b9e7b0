// SPDX-License-Identifier: MIT
// Every formatter gives the text operator<< writes, alone and among other arguments: with
// {fmt} when built with QUARN_TEST_FMT, else with std::format.
#include <QuarnCore/QuarnCore.hpp>

#if defined(QUARN_TEST_FMT)
#include <QuarnCore/fmt.hpp>
#define QUARN_TEST_FORMAT ::fmt::format
#else
#include <QuarnCore/format.hpp>
#if !defined(QUARN_HAS_STD_FORMAT)
#error "this standard library has no std::format"
#endif
#define QUARN_TEST_FORMAT ::std::format
#endif

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int failures = 0;

// Takes the streamed text as the reference and counts a mismatch in failures instead of stopping,
// so one run reports each type that differs.
template <class T>
void check(const char* what, const T& object) {
  std::ostringstream streamed;
  streamed << object;
  const std::string alone = QUARN_TEST_FORMAT("{}", object);
  // Text and a second argument around the object show a formatter that disturbs its surroundings:
  // an object streamed as T must give <T|7>.
  const std::string among = QUARN_TEST_FORMAT("<{}|{}>", object, 7);
  if (alone != streamed.str() || among != "<" + streamed.str() + "|7>") {
    std::cerr << what << ": operator<< writes \"" << streamed.str() << "\", formatted \"" << alone
              << "\" and \"" << among << "\"\n";
    ++failures;
  }
}

}  // namespace

int main() {
  quarn::initialize();
  {
    auto timer = quarn::Timer::create();
    timer->start();
    // Ended before the check, which turns the timer into text three times and needs the same text
    // each time.
    timer->end();
    auto map = quarn::VarMap::create();
    map->set("one", std::int64_t{1});
    map->set("two", 2.0F);

    // The temporary pointer from create() lives until the statement ends, so the reference stays
    // valid throughout check. 3.4028235e38F is the largest finite float.
    check("vec3", *quarn::vec3::create(1.0F, -0.1F, 3.4028235e38F));
    check("vec4", *quarn::vec4::create(0.5F, -1.0F, 1e-5F, 1e16F));
    check("mat4", *quarn::mat4::translation(1.5F, -2.0F, 123456790.0F));
    check("Timer", *timer);
    check("VarMap", *map);
  }
  // The block has closed by now, so the local timer and map pointers are gone before exit() runs.
  quarn::exit();
  if (failures == 0) {
    std::cout << "vec3, vec4, mat4, Timer and VarMap formatted as operator<< writes them\n";
  }
  return failures == 0 ? 0 : 1;
}
