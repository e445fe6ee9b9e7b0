// SPDX-License-Identifier: MIT
#include <QuarnCore/QuarnCore.hpp>

#include <iostream>
#include <string>

int main() {
  quarn::initialize();  // on the main thread, once: starts the core

  auto map = quarn::VarMap::create();
  map->set("greet", [](const std::string& who) { std::cout << "hello, " << who << '\n'; });
  // prints: hello, world
  map->invokeNamedCallback("greet", "world");

  auto v = quarn::vec3::create(3, 4, 0);
  // prints: vec3(x: 3.0, y: 4.0, z: 0.0) has length 5
  std::cout << *v << " has length " << v->length() << '\n';

  quarn::poll();  // once per frame, in a real program
  quarn::exit();  // on the main thread, before returning: stops the core
  return 0;
}
