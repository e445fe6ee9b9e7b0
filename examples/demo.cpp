// A tour of QuarnCore: start the core, use its objects, stop it.

#include <QuarnCore/QuarnCore.hpp>

#include <iostream>

namespace {

void section(const char* title) { std::cout << "\n== " << title << " ==\n"; }

void lifecycle() {
  section("Lifecycle");
  quarn::initialize();
  std::cout << "initialized the core\n";
  quarn::initialize();  // prints the library's warning and changes nothing
  for (int frame = 1; frame <= 3; ++frame) {
    quarn::poll();
    std::cout << "polled frame " << frame << '\n';
  }
}

void lastErrorAfterMisuse() {
  section("Last error");
  std::cout << "last error before any failure: \"" << quarn::lastError() << "\"\n";
}

} // namespace

int main() {
  lifecycle();
  lastErrorAfterMisuse();
  section("Shutdown");
  quarn::exit();
  std::cout << "core stopped; last error: \"" << quarn::lastError() << "\"\n";
  return 0;
}
