// SPDX-License-Identifier: MIT
// The program the debugger tests stop: it writes, for each expression a debugger is to print
// at the stop, "<expression>\t<what the program itself writes for it>" to the file named by
// its argument, then stops in quarn_debugger_stop().
#include <QuarnCore/QuarnCore.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace {

template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The library's text of a float, as vec3's operator<< writes its x.
std::string floatText(float value) {
  const std::string text = streamed(*quarn::vec3::create(value));
  return text.substr(std::string("vec3(x: ").size(), text.find(", y:") - 8);
}

// A text written as C would quote it (the ones below need only this escape).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c == '"' ? std::string("\\\"") : std::string(1, c);
  }
  return out + '"';
}

std::string entryText(const quarn::VarMap& map, const std::string& key);

std::string mapText(const quarn::VarMap& map) {
  std::string text = streamed(map) + " {";
  const char* separator = "";
  for (const std::string& key : map.keys()) {
    text += separator + quoted(key) + ": " + entryText(map, key);
    separator = ", ";
  }
  return text + "}";
}

std::string objectText(const quarn::QuarnObject& object, std::int64_t ownReferences) {
  return "QuarnObject(type: " + object.typeName() +
         ", use count: " + std::to_string(object.useCount() - ownReferences) + ")";
}

// What the map's value reads back as, written as the program writes each kind.
std::string entryText(const quarn::VarMap& map, const std::string& key) {
  const quarn::Any value = map.getAs<quarn::Any>(key);
  if (const auto* i = std::any_cast<std::int64_t>(&value)) {
    return std::to_string(*i);
  }
  if (const auto* f = std::any_cast<float>(&value)) {
    return floatText(*f);
  }
  if (const auto* d = std::any_cast<double>(&value)) {
    return streamed(*d);  // the values below are written alike by both
  }
  if (const auto* s = std::any_cast<std::string>(&value)) {
    return quoted(*s);
  }
  if (auto v = map.getAs<quarn::vec3>(key)) {
    return streamed(*v);
  }
  if (auto m = map.getAs<quarn::VarMap>(key)) {
    return mapText(*m);
  }
  // The callable: the read above and this one each hold a reference.
  return objectText(*map.getAs<quarn::QuarnObject>(key), 2);
}

}  // namespace

extern "C" [[gnu::noinline]] void quarn_debugger_stop() { asm volatile(""); }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " EXPECTED_FILE\n";
    return 2;
  }
  quarn::initialize();
  {
    const float inf = std::numeric_limits<float>::infinity();
    auto vector3 = quarn::vec3::create(1.0F, -0.1F, 3.4028235e38F);
    auto tiny = quarn::vec3::create(1e-5F, -0.0F, 123456790.0F);
    auto odd = quarn::vec3::create(std::nanf(""), -inf, 2222875.75F);
    auto vector4 = quarn::vec4::create(0.5F, -1.0F, 0.0F, 1e16F);
    auto matrix = quarn::mat4::translation(1.5F, -2.0F, 1e-4F);
    auto timer = quarn::Timer::create();
    timer->start();
    timer->end();
    auto unstarted = quarn::Timer::create();

    auto inner = quarn::VarMap::create();
    inner->set("depth", std::int64_t{2});
    auto map = quarn::VarMap::create();
    map->set("count", std::int64_t{-42});
    map->set("ratio", 0.1F);
    map->set("precise", 0.25);
    map->set("name", "text with \"no\" escapes");
    map->set("position", vector3);
    map->set("inner", inner);
    map->set("greet", [](const std::string&) {});
    auto empty = quarn::VarMap::create();

    const std::shared_ptr<quarn::QuarnObject> object = map->getAs<quarn::QuarnObject>("position");
    const std::shared_ptr<quarn::QuarnObject> null = quarn::QuarnObject::create(nullptr);
    const quarn::Any anyVector = vector3;
    const quarn::Any anyNumber = std::int64_t{7};
    const quarn::Any anyText = std::string("seven");
    const quarn::Any anyNothing;

    // A wrapper whose destructor has run, its block kept by a weak reference: its handle
    // went back to the core.
    auto doomed = quarn::vec3::create(9, 9, 9);
    const std::weak_ptr<quarn::vec3> keepsBlock = doomed;
    const quarn::vec3* released = doomed.get();
    char releasedHandle[32];
    std::snprintf(releasedHandle, sizeof releasedHandle, "%p",
                  static_cast<void*>(doomed->cppHandle()));
    doomed.reset();

    // Plain pointers, which every debugger dereferences alike.
    const quarn::vec3* vec3 = vector3.get();
    const quarn::vec3* vec3Tiny = tiny.get();
    const quarn::vec3* vec3Odd = odd.get();
    const quarn::vec4* vec4 = vector4.get();
    const quarn::mat4* mat4 = matrix.get();
    const quarn::Timer* ended = timer.get();
    const quarn::Timer* fresh = unstarted.get();
    const quarn::VarMap* varmap = map.get();
    const quarn::VarMap* emptyMap = empty.get();
    const quarn::QuarnObject* plain = object.get();
    const quarn::QuarnObject* nullObject = null.get();

    std::ofstream expected(argv[1]);
    expected << "*vec3\t" << *vec3 << '\n'
             << "*vec3Tiny\t" << *vec3Tiny << '\n'
             << "*vec3Odd\t" << *vec3Odd << '\n'
             << "*vec4\t" << *vec4 << '\n'
             << "*mat4\t" << *mat4 << '\n'
             << "*ended\t" << *ended << '\n'
             << "*fresh\t" << *fresh << '\n'
             << "*varmap\t" << mapText(*varmap) << '\n'
             << "*emptyMap\t" << mapText(*emptyMap) << '\n'
             << "*plain\t" << objectText(*plain, 0) << '\n'
             << "*nullObject\t<null>\n"
             << "*released\t<released handle " << releasedHandle << ">\n"
             << "anyVector\tAny(" << *vec3 << ")\n"
             << "anyNumber\tAny(7)\n"
             << "anyText\tAny(\"seven\")\n"
             << "anyNothing\tAny(empty)\n";
    expected.close();

    quarn_debugger_stop();
    (void)keepsBlock;
    (void)released;
    (void)nullObject;
    (void)anyNumber;
    (void)anyText;
    (void)anyNothing;
  }
  quarn::exit();
  return 0;
}
