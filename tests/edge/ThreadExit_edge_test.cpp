// SPDX-License-Identifier: MIT
// Threads whose first use of the library comes late in their exit: from a thread_local
// destructor, from a pthread key destructor (after the thread_local ones), or from a key
// destructor's second round (after every library's own exit steps). Whatever they did, their
// per-thread records (wrapper pool, reader records, live-count shard, last error, object
// lists) must go when they exit: many such threads leave the heap where it was.
#include "Sanitizers.hpp"

#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

std::shared_ptr<quarn::VarMap>& sharedMap() {
  static auto* map = new std::shared_ptr<quarn::VarMap>(quarn::VarMap::create());
  return *map;
}

// What a late thread does with the library.
struct Use {
  const char* name;
  void (*run)();
};

const Use kUses[] = {
    {"makes and drops wrappers and objects",
     [] {
       for (int i = 0; i < 4; ++i) (void)quarn::vec3::create(1, 2, 3)->length();
     }},
    {"reads a map", [] { (void)sharedMap()->getAs<std::int64_t>("n"); }},
    {"fires a stored callable", [] { sharedMap()->invokeNamedCallback("f", std::int64_t{1}); }},
    {"fails with a long error text",
     [] {
       const std::string key(1000, 'k');  // the text names it: too long to keep inline
       quarn_varmap_invoke_callback(sharedMap()->cppHandle(), key.c_str());
     }},
};

const Use* current = nullptr;

pthread_key_t makeKey(void (*destructor)(void*)) {
  pthread_key_t key;
  EXPECT_EQ(pthread_key_create(&key, destructor), 0);
  return key;
}

struct UseWhenDestroyed {
  ~UseWhenDestroyed() { current->run(); }
};

// Where in its exit a thread first uses the library.
struct When {
  const char* name;
  void (*thread)();
};

const When kWhens[] = {
    {"a thread_local destructor",
     [] {
       thread_local UseWhenDestroyed late;
       (void)&late;
     }},
    {"a pthread key destructor",
     [] {
       static const pthread_key_t key = makeKey([](void*) { current->run(); });
       pthread_setspecific(key, &key);
     }},
    {"a pthread key destructor's second round",
     [] {
       // Set again on its first call: the second call comes after every key's first round,
       // the library's own exit steps among them.
       static pthread_key_t key = makeKey([](void* round) {
         if (round == &key) {
           pthread_setspecific(key, &current);
         } else {
           current->run();
         }
       });
       pthread_setspecific(key, &key);
     }},
};

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void runThreads(const When& when, int count) {
  for (int i = 0; i < count; ++i) std::thread(when.thread).join();
}

TEST(ThreadExitEdge, LateFirstUsesLeaveNothingBehind) {
  sharedMap()->set("n", std::int64_t{7});
  sharedMap()->set("f", [](std::int64_t) {});
  for (const When& when : kWhens) {
    for (const Use& use : kUses) {
      SCOPED_TRACE(std::string(use.name) + " from " + when.name);
      current = &use;
      runThreads(when, 50);  // the shared lists and registries reach their working size
      const std::size_t before = heapInUse();
      constexpr int kThreads = 1000;
      runThreads(when, kThreads);
#if defined(QUARN_TEST_ASAN) || defined(QUARN_TEST_TSAN)
      (void)before;  // the sanitizers' allocators report no figures; LeakSanitizer checks
#else
      const std::size_t after = heapInUse();
      EXPECT_LT(after, before + 64 * 1024) << (after - before) / kThreads << " bytes a thread";
#endif
    }
  }
}

}  // namespace
