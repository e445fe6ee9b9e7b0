// SPDX-License-Identifier: MIT
// Guide: starting, driving and stopping the core.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

int main() {
  // page begin
  EXPECT(quarn::lastError().empty());  // this thread has had no failing core call yet

  quarn::initialize();  // hands the core this process's own argc and argv
  // prints: Warning: initialize() called multiple times
  quarn::initialize();  // a second call changes nothing

  quarn::poll();  // once per frame: advances the core's frame clock
  const float firstFrame = quarn::Timer::syncTime();
  quarn::poll();
  EXPECT(firstFrame > 0.0f && quarn::Timer::syncTime() >= firstFrame);  // seconds since start

  quarn::exit();
  quarn::poll();  // after exit() the core only records why it did nothing
  EXPECT(quarn::lastError() == "quarn_swift_poll: the core has exited");
  // page end
  return guide::exitStatus();
}
