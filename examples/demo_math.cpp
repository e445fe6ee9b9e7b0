// SPDX-License-Identifier: MIT
// Demo section: vectors and matrices, timing a plain and an awaitable callable, and a callback
// that receives math objects as their own wrapper classes.

#include "demo_sections.hpp"

#include <QuarnCore/QuarnCore.hpp>
#include <QuarnCore/VarMap.hpp>

#include <chrono>
#include <iomanip>
#include <iostream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Every duration the demo prints, in one format.
std::string milliseconds(float seconds) {
  std::ostringstream text;
  // Fixed notation with one decimal turns 0.0052 seconds into "5.2 ms".
  text << std::fixed << std::setprecision(1) << seconds * 1000.0f << " ms";
  return text.str();
}

void describeArgument(const char* label, const quarn::Any& argument) {
  const auto* object = std::any_cast<std::shared_ptr<quarn::QuarnObject>>(&argument);
  std::cout << "  " << label << ": ";
  // Two cases end here: the Any holds something other than an object, or it holds a null pointer.
  // The first test must come first, because the second dereferences object.
  if (object == nullptr || !*object) {
    std::cout << "no object\n";
  } else if (auto v = std::dynamic_pointer_cast<quarn::vec3>(*object)) {
    std::cout << "a vec3, " << *v << '\n';
  } else if (auto m = std::dynamic_pointer_cast<quarn::mat4>(*object)) {
    std::cout << "a mat4, " << *m << '\n';
  } else {
    // Objects read back from a VarMap with get() land here, since they come as plain QuarnObjects
    // even when the core value is a vector.
    std::cout << "a plain QuarnObject of core type " << (*object)->typeName() << '\n';
  }
}

void vectorsAndMatrices(const std::shared_ptr<quarn::vec3>& v,
                        const std::shared_ptr<quarn::mat4>& transform) {
  std::cout << "\n== Vectors and matrices ==\n";
  std::cout << "v = " << *v << ", length " << v->length() << '\n';
  std::cout << "v normalized = " << *v->normalized() << '\n';

  // The fourth component of 1 lets the translation take effect; with 0 only the rotation would.
  const auto point = quarn::vec4::create(*v, 1);
  // The right-hand factor of the transform acts first: the quarter turn takes (1, 2, 3) to (-2, 1,
  // 3), then the translation moves it to (8, 1, 3), up to float rounding.
  const auto moved = transform * point;
  std::cout << "translation(10, 0, 0) * rotationZ(pi/2) = " << *transform << '\n';
  std::cout << "applied to the point " << *point << ":\n  " << *moved << '\n';
  std::cout << "and its inverse brings it back:\n  " << *(transform->inverse() * moved) << '\n';
}

void timing() {
  std::cout << "\n== Timer ==\n";
  const auto timer = quarn::Timer::create();
  std::cout << "a new timer: " << *timer << '\n';

  // measure() runs the callable before it returns and gives the elapsed time in seconds, here at
  // least 0.005.
  const float plain =
      timer->measure([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  std::cout << "a plain callable sleeping 5 ms took " << milliseconds(plain) << '\n';

  // Runs on the library's executor; the time the callable spends suspended counts too.
  const float awaited = quarn::syncWait(timer->measure(
      []() -> quarn::Task<void> { co_await quarn::sleepFor(std::chrono::milliseconds(10)); }));
  std::cout << "an awaitable callable suspended for 10 ms took " << milliseconds(awaited) << '\n';
  std::cout << "the timer describes itself as " << *timer << '\n';

  // The sync time moves only when poll() advances the frame clock, so polling first brings the
  // value up to date.
  quarn::poll();
  std::cout << "sync time after a poll: " << milliseconds(quarn::Timer::syncTime()) << '\n';
}

void callbackWithMathArguments(const std::shared_ptr<quarn::vec3>& v,
                               const std::shared_ptr<quarn::mat4>& transform) {
  std::cout << "\n== A callback receiving math objects ==\n";
  const auto map = quarn::VarMap::create();
  map->set("inspect", [](quarn::Any first, quarn::Any second) {
    describeArgument("first", first);
    describeArgument("second", second);
  });
  std::cout << "invoking \"inspect\" with a vec3 and a mat4:\n";
  // Arguments passed directly arrive as their own wrapper classes, so the casts in
  // describeArgument() find a vec3 and then a mat4.
  map->invokeNamedCallback("inspect", v, transform);
}

}  // namespace

// Both objects are shared by two sections, and vectorsAndMatrices() only reads them, so the
// callback later sees the same values.
void demoMath() {
  const auto v = quarn::vec3::create(1, 2, 3);
  const auto transform =
      quarn::mat4::translation(10, 0, 0) * quarn::mat4::rotationZ(std::numbers::pi_v<float> / 2);
  vectorsAndMatrices(v, transform);
  timing();
  callbackWithMathArguments(v, transform);
}
