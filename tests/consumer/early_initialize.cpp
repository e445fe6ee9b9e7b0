// SPDX-License-Identifier: MIT
// A program that starts the core from a global constructor of its own, linked with the
// static QuarnCore libraries (whose entries would otherwise run after the program's) and
// with --wrap=quarn_swift_init, so that it sees what initialize() hands the core. run.sh
// passes it arguments.

#include "Expect.hpp"

#include <QuarnCore/QuarnCore.hpp>

#include <cstdint>

namespace {

std::int32_t initArgc = -1;
char** initArgv = nullptr;

}  // namespace

extern "C" {

void __real_quarn_swift_init(std::int32_t argc, char** argv);

void __wrap_quarn_swift_init(std::int32_t argc, char** argv) {
  initArgc = argc;
  initArgv = argv;
  __real_quarn_swift_init(argc, argv);
}

}  // extern "C"

namespace {

const bool initializedEarly = [] {
  quarn::initialize();
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  expect(initializedEarly, "the global constructor ran");
  expect(initArgc == argc && initArgv == argv,
         "initialize() from a global constructor hands the core the program's argc and argv");
  quarn::exit();
  return failedChecks == 0 ? 0 : 1;
}
