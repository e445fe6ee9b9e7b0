// SPDX-License-Identifier: MIT
// A tour of QuarnCore: start the core, use its objects, stop it.

#include "demo_sections.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <iostream>
#include <new>

namespace {

void section(const char* title) { std::cout << "\n== " << title << " ==\n"; }

void lifecycle() {
  section("Lifecycle");
  quarn::initialize();
  std::cout << "initialized the core\n";
  std::cout << "a second initialize() is expected to warn, and changes nothing:\n  ";
  // Repeating the call is harmless: the core keeps running as first started, and the warning
  // completes the line left open above.
  quarn::initialize();
  for (int frame = 1; frame <= 3; ++frame) {
    quarn::poll();
    std::cout << "polled frame " << frame << '\n';
  }
}

void objectsAndLastError() {
  section("Objects and the last error");
  {
    auto timer = quarn::Timer::create();
    // Copying to the base type shares the one wrapper, so no further core reference is taken. The
    // enclosing block ends sameTimer, and with it the wrapper, before the next message prints.
    std::shared_ptr<quarn::QuarnObject> sameTimer = timer;
    std::cout << "created a " << timer->typeName() << " (core references: " << timer->useCount()
              << ")\n";
    timer.reset();
    std::cout << "dropped one of two shared_ptrs; the wrapper still holds its reference\n";
  }
  std::cout << "dropped the last one: the wrapper gave its reference back\n";

  std::cout << "last error before any failure: \"" << quarn::lastError() << "\"\n";
  // Scaling y by 0 gives a determinant of 1 * 0 * 1 = 0, so no inverse exists.
  auto flat = quarn::mat4::scale(1, 0, 1);
  auto inverse = flat->inverse();  // a singular matrix: the core answers and says why
  // Dereferencing is valid even after the failure, because inverse() still returns a matrix,
  // filled with NaN.
  std::cout << "inverted a singular matrix: " << *inverse << '\n';
  std::cout << "last error: \"" << quarn::lastError() << "\"\n";
}

}  // namespace

int main() try {
  lifecycle();
  objectsAndLastError();
  demoCallbacks();
  demoMath();
  section("Shutdown");
  quarn::exit();
  std::cout << "core stopped\n";
  return 0;
} catch (const std::bad_alloc&) {
  // What the library throws when memory runs out, having changed nothing.
  std::cerr << "quarn_demo: out of memory (std::bad_alloc)\n";
  return 1;
}
