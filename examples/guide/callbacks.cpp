// SPDX-License-Identifier: MIT
// Guide: the four callback classes, the objects behind every stored callable.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <any>
#include <memory>
#include <string>

int main() {
  quarn::initialize();
  // page begin
  using quarn::Any;
  auto map = quarn::VarMap::create();
  int ticks = 0;
  std::shared_ptr<quarn::SwiftCallback> tick = quarn::SwiftCallback::create([&ticks] { ++ticks; });
  map->set("tick", tick);  // stored like any object; the core runs it by its id
  map->set("tick again", tick);
  map->invokeNamedCallback("tick");
  map->invokeNamedCallback("tick again");
  EXPECT(ticks == 2 && tick->typeName() == "quarn::SwiftCallback");

  std::string text;
  auto one =
      quarn::SwiftCallback1::create([&text](Any a) { text = std::any_cast<std::string>(a); });
  map->set("one", one);
  map->invokeNamedCallback("one", "hello");
  EXPECT(text == "hello");
  // prints: Warning: SwiftCallback1 invoked without argument
  map->invokeNamedCallback("one");

  double product = 0;
  auto two = quarn::SwiftCallback2::create(
      [&product](Any a, Any b) { product = std::any_cast<double>(a) * std::any_cast<double>(b); });
  auto three = quarn::SwiftCallback3::create([&product](Any a, Any b, Any c) {
    product = std::any_cast<double>(a) * std::any_cast<double>(b) * std::any_cast<double>(c);
  });
  map->set("two", two);
  map->set("three", three);
  map->invokeNamedCallback("two", 1.5, 4.0);
  EXPECT(product == 6.0);
  map->invokeNamedCallback("three", 1.0, 2.0, 4.0);
  EXPECT(product == 8.0);
  // page end
  quarn::exit();
  return guide::exitStatus();
}
