// SPDX-License-Identifier: MIT
// A program that returns from main while other threads still use both libraries, for
// LeakSanitizer's check at exit (CheckLeaks.cmake runs it). What the pools hold for those
// threads (their free lists, their quarantines, what their hazard records keep retired) is
// not a leak; an object that nothing references is, pooled memory or not.
//
//   quarn_exit_with_threads MODE...
//
//   core        a thread makes and releases vec3s without end
//   map         a thread stores vec3s under one key of a map, each replacing the last
//   wrappers    a thread makes and drops the binding's vec3 wrappers without end
//   executor    a task runs on the executor, whose workers are left idle
//   leak        one vec3 is never released
//
// Every thread started runs until the process ends; main returns after 100 ms.
#include <QuarnCore/Task.hpp>
#include <QuarnCore/Vectors.hpp>

#include "quarn_core.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

std::atomic<long> rounds{0};

[[noreturn]] void makeCoreObjects() {
  for (;;) {
    quarn_handle_release(quarn_fvec3_create(1, 2, 3));
    rounds.fetch_add(1, std::memory_order_relaxed);
  }
}

[[noreturn]] void replaceInAMap() {
  const CoreHandle map = quarn_varmap_create();
  for (;;) {
    const CoreHandle value = quarn_fvec3_create(1, 2, 3);
    quarn_varmap_set(map, "k", value);
    quarn_handle_release(value);
    rounds.fetch_add(1, std::memory_order_relaxed);
  }
}

[[noreturn]] void makeWrappers() {
  for (;;) {
    auto a = quarn::vec3::create(1, 2, 3);
    auto b = quarn::vec3::create(4, 5, 6);
    rounds.fetch_add(1, std::memory_order_relaxed);
  }
}

// Wrappers and core objects made and dropped on a worker, which then waits idle for work.
quarn::Task<float> onTheExecutor() {
  co_await quarn::resumeOnExecutor();
  float sum = 0;
  for (int i = 0; i < 8; ++i) sum += quarn::vec3::create(1, 2, 3)->x();
  co_await quarn::sleepFor(std::chrono::milliseconds(1));
  for (int i = 0; i < 8; ++i) sum += quarn::vec3::create(1, 2, 3)->x();
  co_return sum;
}

// In a thread of its own, joined before main returns: no stack of a running thread still
// holds the handle. Made after more releases than the thread's quarantine holds, so that its
// memory is a block the pool handed out again.
void leakOne() {
  std::thread([] {
    for (int i = 0; i < 100000; ++i) quarn_handle_release(quarn_fvec3_create(1, 2, 3));
    (void)quarn_fvec3_create(7, 8, 9);
  }).join();
}

}  // namespace

int main(int argc, char** argv) {
  bool leak = false;
  for (int i = 1; i < argc; ++i) {
    const char* mode = argv[i];
    if (std::strcmp(mode, "core") == 0) {
      std::thread(makeCoreObjects).detach();
    } else if (std::strcmp(mode, "map") == 0) {
      std::thread(replaceInAMap).detach();
    } else if (std::strcmp(mode, "wrappers") == 0) {
      std::thread(makeWrappers).detach();
    } else if (std::strcmp(mode, "executor") == 0) {
      if (quarn::syncWait(onTheExecutor()) != 16.0F) return 2;
    } else if (std::strcmp(mode, "leak") == 0) {
      leak = true;
    } else {
      std::fprintf(stderr, "unknown mode %s\n", mode);
      return 2;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (leak) leakOne();
  std::printf("rounds: %ld\n", rounds.load(std::memory_order_relaxed));
  return 0;
}
