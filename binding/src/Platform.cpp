// SPDX-License-Identifier: MIT
#include "Platform.hpp"

#if defined(__APPLE__)
#include <crt_externs.h>
#include <pthread.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quarn::detail {

#if defined(__APPLE__)

bool isMainThread() noexcept { return pthread_main_np() != 0; }
int processArgumentCount() noexcept { return *_NSGetArgc(); }
char** processArguments() noexcept { return *_NSGetArgv(); }

#else

namespace {
int capturedArgc = 0;
char** capturedArgv = nullptr;

// glibc passes argc, argv and envp to .init_array functions of every loaded object,
// so the library gets the process's own vector without reading /proc. The entry stays in
// the object file of processArguments(): a static link that takes initialize() takes this
// object, and the entry with it (the linker keeps every .init_array it links).
// Priority 101, the first one open to programs, so that it runs before every constructor
// without a priority: in a static link the program's own come first otherwise, and one that
// calls initialize() would hand the core no arguments. It must run first of all this
// library's load-time work: give other prioritised entries higher numbers.
void captureArguments(int argc, char** argv, char**) {
  capturedArgc = argc;
  capturedArgv = argv;
}
[[gnu::section(".init_array.00101"),
  gnu::used]] void (*const kCaptureArgumentsEntry)(int, char**, char**) = captureArguments;
}  // namespace

bool isMainThread() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }
int processArgumentCount() noexcept { return capturedArgc; }
char** processArguments() noexcept { return capturedArgv; }

#endif

}  // namespace quarn::detail
