// SPDX-License-Identifier: MIT
// A shared library of an application that links the static QuarnCore libraries into itself
// (so they must be position-independent), loaded by plugin_host.cpp. Its one export runs
// what a static link could lose: the argument capture, which runs from the archive's
// .init_array, and the registration of a class this library names nowhere. Linked with
// --wrap=quarn_swift_init, so that it sees what initialize() hands the core.

#include "Expect.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

std::int32_t initArgc = -1;
char** initArgv = nullptr;

// The demangled name of the dynamic type, without naming that type in this library.
std::string dynamicTypeName(const quarn::QuarnObject& object) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
  std::string result = status == 0 ? name : "";
  std::free(name);  // NOLINT(cppcoreguidelines-no-malloc): __cxa_demangle allocates with malloc
  return result;
}

}  // namespace

extern "C" {

void __real_quarn_swift_init(std::int32_t argc, char** argv);

[[gnu::visibility("hidden")]] void __wrap_quarn_swift_init(std::int32_t argc, char** argv) {
  initArgc = argc;
  initArgv = argv;
  __real_quarn_swift_init(argc, argv);
}

// The host passes its own main() arguments; returns the number of failed checks.
[[gnu::visibility("default")]] int consumer_plugin_run(int argc, char** argv) {
  quarn::initialize();
  expect(initArgc == argc && initArgv == argv,
         "initialize() hands the core the process's own argc and argv");

  // A matrix made through the C interface and passed by the core to a callable arrives as
  // quarn::mat4.
  auto map = quarn::VarMap::create();
  std::string received;
  map->set("inspect", [&](std::shared_ptr<quarn::QuarnObject> argument) {
    received = argument != nullptr ? dynamicTypeName(*argument) : "null";
  });
  CoreHandle matrix = quarn_fmtx4_create_identity();
  quarn_varmap_invoke_callback_1arg(map->cppHandle(), "inspect", matrix);
  quarn_handle_release(matrix);
  expect(received == "quarn::mat4",
         "an object of a class this library never names arrives as its class");

  // A callable's object argument casts to its class.
  float length = 0;
  map->set("measure", [&](std::shared_ptr<quarn::QuarnObject> argument) {
    if (auto v = std::dynamic_pointer_cast<quarn::vec3>(argument)) {
      length = v->length();
    }
  });
  map->invokeNamedCallback("measure", quarn::vec3::create(3, 4, 0));
  expect(length == 5.0f, "a vec3 argument arrives as a vec3");

  expect(std::string(quarn::version()) == QUARN_VERSION_STRING,
         "the library is the version of its headers");
  quarn::exit();
  return failedChecks;
}

}  // extern "C"
