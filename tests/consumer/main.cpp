// An application outside the project: it reaches QuarnCore only through the installed
// headers and whichever way its build found the library. Prints one line per step and
// exits non-zero when any check fails.

#include <QuarnCore/QuarnCore.hpp>

#include <cstdint>
#include <iostream>
#include <string_view>

static_assert(__cplusplus >= 202002L, "linking QuarnCore must bring C++20 with it");

namespace {

int failedChecks = 0;

void expect(bool ok, std::string_view what) {
  if (!ok) {
    std::cout << "  failed: " << what << '\n';
    ++failedChecks;
  }
}

// One step per part of the public interface.

void lifecycle() {
  quarn::initialize();
  quarn::poll();
  expect(quarn::lastError().empty(), "no error after initialize() and poll()");
}

void objects() {
  const std::int64_t liveBefore = quarn_debug_live_object_count();
  {
    auto object = quarn::QuarnObject::create(quarn_fvec3_create(1, 2, 3));
    expect(object->typeName() == "quarn::fvec3", "a wrapper reports its core type name");
    expect(object->useCount() == 1, "a wrapper adopts the one reference it is given");
  }
  expect(quarn_debug_live_object_count() == liveBefore, "a wrapper releases its object");
}

void step(std::string_view name, void (*run)()) {
  const int failedBefore = failedChecks;
  run();
  std::cout << (failedChecks == failedBefore ? "ok   " : "FAIL ") << name << '\n';
}

}  // namespace

int main() {
  step("lifecycle", lifecycle);
  step("objects", objects);
  quarn::exit();
  return failedChecks == 0 ? 0 : 1;
}
