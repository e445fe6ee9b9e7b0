// SPDX-License-Identifier: MIT
// An application outside the project: it reaches QuarnCore only through the installed
// headers and whichever way its build found the library. Prints one line per step and
// exits non-zero when any check fails.

#include "Expect.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <cstdint>
#include <iostream>
#include <string_view>

static_assert(__cplusplus >= 202002L, "linking QuarnCore must bring C++20 with it");

namespace {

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

void callables() {
  // A callable stored by name comes back from the core with its argument decoded, and an
  // object argument arrives as its own class: type information crosses the library boundary.
  auto map = quarn::VarMap::create();
  std::int64_t received = 0;
  float length = 0;
  map->set("count", [&](std::int64_t n) { received = n; });
  map->set("measure", [&](std::shared_ptr<quarn::QuarnObject> object) {
    if (auto v = std::dynamic_pointer_cast<quarn::vec3>(object)) {
      length = v->length();
    }
  });
  map->invokeNamedCallback("count", std::int64_t{42});
  map->invokeNamedCallback("measure", quarn::vec3::create(3, 4, 0));
  expect(received == 42, "an int64 argument reaches the callable");
  expect(length == 5.0f, "a vec3 argument arrives as a vec3");
}

void math() {
  auto moved = quarn::mat4::translation(1, 2, 3) * quarn::vec4::create(0, 0, 0, 1);
  expect(moved->description() == "vec4(x: 1.0, y: 2.0, z: 3.0, w: 1.0)", "mat4 * vec4");
  auto timer = quarn::Timer::create();
  expect(timer->measure([] {}) >= 0.0f, "a timer measures a callable");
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
  step("callables", callables);
  step("math", math);
  quarn::exit();
  return failedChecks == 0 ? 0 : 1;
}
