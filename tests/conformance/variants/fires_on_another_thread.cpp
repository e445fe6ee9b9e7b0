// SPDX-License-Identifier: MIT
// expect: C5 C24 C27
// Faulty: a one-argument invocation fires its callback on a thread of the core's, and waits;
// what the call does to the last error is that thread's.
#include "Next.hpp"

#include <thread>

void quarn_varmap_invoke_callback_1arg(CoreHandle map, const char* name, CoreHandle arg1) {
  static const auto ours = NEXT(quarn_varmap_invoke_callback_1arg);
  std::thread([&] { ours(map, name, arg1); }).join();
}
