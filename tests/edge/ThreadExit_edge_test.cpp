// SPDX-License-Identifier: MIT
// Threads whose first use of the library comes late in their exit: from a thread_local
// destructor, from a pthread key destructor (after the thread_local ones), or from a key
// destructor's second round (after every library's own exit steps). Whatever they did, their
// per-thread records (wrapper pool, reader records, live-count shard, last error, object
// lists) must go when they exit: many such threads leave the heap where it was.
#include "Sanitizers.hpp"
#include "Scale.hpp"

#include <QuarnCore/VarMap.hpp>
#include <QuarnCore/Vectors.hpp>

#include <quarn_core.h>

#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <climits>
#include <cstdint>
#include <iterator>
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

// A key destructor that sets its key again until round `round` of the thread's key
// destructors, then makes the thread's first use of the library, every use of kUses at once.
// glibc runs at most four rounds (PTHREAD_DESTRUCTOR_ITERATIONS): in the last one a key set
// after its turn is never seen again, the library's own included.
template <int Round>
void useInRound(void* seen) {
  static_assert(Round >= 1 && Round <= PTHREAD_DESTRUCTOR_ITERATIONS);
  static const pthread_key_t key = makeKey(useInRound<Round>);
  if (seen == nullptr) {  // the thread's own call: the first round comes when it ends
    pthread_setspecific(key, reinterpret_cast<void*>(std::uintptr_t{1}));
    return;
  }
  const auto reached = reinterpret_cast<std::uintptr_t>(seen);
  if (reached < Round) {
    pthread_setspecific(key, reinterpret_cast<void*>(reached + 1));
    return;
  }
  for (const Use& use : kUses) use.run();
}

#if !defined(QUARN_TEST_FORKS_DIVIDED_BY)
#define QUARN_TEST_FORKS_DIVIDED_BY 1  // the cross build's emulator runs fewer
#endif

// A first use in any round of the key destructors, the last included, gives back the hazard
// record and the heap the thread took: ten thousand such threads for each round leave the
// core's records where they were and the heap within 64 bytes a thread.
TEST(ThreadExitEdge, FirstUsesInEveryDestructorRoundGiveBackRecordsAndHeap) {
  sharedMap()->set("n", std::int64_t{7});
  sharedMap()->set("f", [](std::int64_t) {});
  using Round = void (*)(void*);
#if defined(QUARN_TEST_TSAN)
  // ThreadSanitizer's runtime ends the thread in its own key destructor's last round, and
  // crashes in any instrumented code that runs after it: the last round is left out there.
  const Round kRounds[] = {useInRound<1>, useInRound<2>, useInRound<3>};
#else
  const Round kRounds[] = {useInRound<1>, useInRound<2>, useInRound<3>, useInRound<4>};
#endif
  const int kThreads = scaled_count(10000 / QUARN_TEST_FORKS_DIVIDED_BY);
  for (std::size_t r = 0; r < std::size(kRounds); ++r) {
    SCOPED_TRACE("first use in round " + std::to_string(r + 1));
    const auto run = [round = kRounds[r]](int count) {
      for (int i = 0; i < count; ++i) std::thread([round] { round(nullptr); }).join();
    };
    run(50);  // the shared lists and registries reach their working size
    const std::int64_t records = quarn_debug_hazard_record_count();
    const std::size_t before = heapInUse();
    run(kThreads);
    EXPECT_EQ(quarn_debug_hazard_record_count(), records);
#if defined(QUARN_TEST_ASAN) || defined(QUARN_TEST_TSAN)
    (void)before;  // the sanitizers' allocators report no figures; LeakSanitizer checks
#else
    const std::size_t after = heapInUse();
    EXPECT_LT(after, before + std::size_t{64} * kThreads)
        << (after - before) / kThreads << " bytes a thread";
#endif
  }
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
