// SPDX-License-Identifier: MIT
// Guide: running a stored callable by name, and how each kind of argument arrives.

#include "Guide.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <any>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

// page begin
// What a dynamic value holds, as the library hands it to a callable.
std::string kindOf(const quarn::Any& value) {
  if (value.type() == typeid(std::int64_t)) return "int64";
  if (value.type() == typeid(float)) return "float";
  if (value.type() == typeid(double)) return "double";
  if (value.type() == typeid(std::string)) return "string";
  if (auto* object = std::any_cast<std::shared_ptr<quarn::QuarnObject>>(&value)) {
    if (std::dynamic_pointer_cast<quarn::vec3>(*object)) return "vec3";
    return "object " + (*object)->typeName();
  }
  return "empty";
}
// page end

}  // namespace

int main() {
  quarn::initialize();
  // page begin
  auto map = quarn::VarMap::create();
  std::string kind;
  map->set("kind", [&kind](quarn::Any value) { kind = kindOf(value); });

  map->invokeNamedCallback("kind", std::int64_t{7});
  EXPECT(kind == "int64");
  map->invokeNamedCallback("kind", 0.5f);
  EXPECT(kind == "float");
  map->invokeNamedCallback("kind", 0.5);
  EXPECT(kind == "double");
  map->invokeNamedCallback("kind", "text");  // also a std::string or std::string_view
  EXPECT(kind == "string");
  map->invokeNamedCallback("kind", quarn::vec3::create());  // objects come as their own class
  EXPECT(kind == "vec3");
  // page end

  // page begin
  std::int64_t result = 0;
  map->set("read", [&result](std::int64_t n) { result = n; });  // takes exactly an int64
  map->set("answer", std::int64_t{42});
  map->invokeNamedCallback("read", map->get("answer"));  // how to read a stored number
  EXPECT(result == 42);
  // prints: Warning: callable taking int64 was given float; not run
  map->invokeNamedCallback("read", 1.5f);  // no conversion: it does not run

  map->set("sum", [&result](quarn::Any a, quarn::Any b) {  // two or three arguments: Any
    result = std::any_cast<std::int64_t>(a) + std::any_cast<std::int64_t>(b);
  });
  map->invokeNamedCallback("sum", std::int64_t{2}, std::int64_t{3});
  EXPECT(result == 5);

  map->invokeNamedCallback("no such name");  // does nothing; the last error says why
  EXPECT(quarn::lastError() ==
         "quarn_varmap_invoke_callback: no callback under key 'no such name'");

  map->set("fail", [] { throw std::runtime_error("refused"); });
  try {
    map->invokeNamedCallback("fail");  // the callable's exception comes out here
    EXPECT(false);
  } catch (const std::runtime_error& e) {
    EXPECT(std::string(e.what()) == "refused");
  }
  // page end
  quarn::exit();
  return guide::exitStatus();
}
