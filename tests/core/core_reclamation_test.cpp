// SPDX-License-Identifier: MIT
// What the core keeps for its lock-free readers: bounded whatever the readers do (stopped in
// the middle of a read, idle, created and gone by the thousand, left behind by fork), with
// counts settled when the writer's call returns. Measured by the core's own count of blocks
// retired and not yet freed, never by time.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include "Sanitizers.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

void set_int(CoreHandle map, const char* key, int32_t value) {
  CoreHandle encoded = quarn_encode_int(value);
  quarn_varmap_set(map, key, encoded);
  quarn_handle_release(encoded);
}

void replace_values(CoreHandle map, int writes, int seed) {
  for (int i = 0; i < writes; ++i) set_int(map, ("k" + std::to_string(i % 10)).c_str(), i + seed);
}

// The stated bound: each writing thread keeps at most 128 + 48 items per thread holding a
// record before it frees, and each thread's record names at most 3.
int64_t bound(int writers, int threads) { return writers * (128 + 48 * threads) + 3 * threads; }

CoreHandle map_of(int keys) {
  CoreHandle map = quarn_varmap_create();
  for (int i = 0; i < keys; ++i) set_int(map, ("k" + std::to_string(i)).c_str(), i);
  return map;
}

sem_t resume;

void wait_in_handler(int /*signal*/) {
  while (sem_wait(&resume) != 0) {
  }
}

// A reader stopped by a signal handler while it walks keys() (or between two walks: the
// bound is the same) while four writers replace values a hundred thousand times.
TEST(CoreReclamation, AReaderStoppedMidReadHoldsBackABoundedCount) {
  ASSERT_EQ(sem_init(&resume, 0, 0), 0);
  struct sigaction action = {};
  action.sa_handler = wait_in_handler;
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  CoreHandle map = map_of(2000);
  std::atomic<bool> stop{false};
  std::atomic<int> walks{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int32_t count = 0;
      char** keys = quarn_varmap_keys(map, &count);
      quarn_varmap_free_keys(keys, count);
      walks.fetch_add(1);
    }
  });
  while (walks.load() < 3) std::this_thread::yield();
  ASSERT_EQ(pthread_kill(reader.native_handle(), SIGUSR1), 0);

  constexpr int kWriters = 4;
  std::latch written(kWriters + 1);
  std::latch checked(1);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      replace_values(map, 25000, w);
      written.count_down();
      checked.wait();  // still holding its list while the count is read
    });
  }
  written.arrive_and_wait();
  EXPECT_LE(quarn_debug_retired_count(), bound(kWriters, kWriters + 2));
  checked.count_down();
  for (std::thread& writer : writers) writer.join();
  stop = true;
  ASSERT_EQ(sem_post(&resume), 0);
  reader.join();
  quarn_handle_release(map);
  sem_destroy(&resume);
}

// The same for a reader past its thread's exit steps (a pthread key destructor's second
// round), which has no record of its own and reads through the reserve one, while writers
// remove and add back every key: the entries it holds mid-walk stay until it walks on.
pthread_key_t late_key;
CoreHandle late_map = nullptr;
std::atomic<bool> late_stop{false};
std::atomic<int> late_walks{0};

void walk_late(void* round) {
  if (round == &late_key) {  // the first round: the library's exit steps run in it too
    pthread_setspecific(late_key, &late_map);
    return;
  }
  while (!late_stop.load()) {
    int32_t count = 0;
    char** keys = quarn_varmap_keys(late_map, &count);
    quarn_varmap_free_keys(keys, count);
    late_walks.fetch_add(1);
  }
}

TEST(CoreReclamation, AReaderPastItsExitStepsStoppedMidWalkKeepsTheEntriesItHolds) {
  ASSERT_EQ(sem_init(&resume, 0, 0), 0);
  struct sigaction action = {};
  action.sa_handler = wait_in_handler;
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  ASSERT_EQ(pthread_key_create(&late_key, walk_late), 0);
  constexpr int kKeys = 2000;
  late_map = map_of(kKeys);
  late_stop = false;
  late_walks = 0;
  std::thread reader([] {
    (void)quarn_varmap_contains(late_map, "k0");  // takes a record, given back at its exit
    pthread_setspecific(late_key, &late_key);
  });
  // Stopped several times: only a stop in the middle of a walk holds entries.
  for (int stop = 0; stop < 40; ++stop) {
    const int walked = late_walks.load();
    while (late_walks.load() < walked + 2) std::this_thread::yield();
    ASSERT_EQ(pthread_kill(reader.native_handle(), SIGUSR1), 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
      writers.emplace_back([w, stop] {
        for (int i = w; i < kKeys; i += 2) {
          const std::string key = "k" + std::to_string(i);
          quarn_varmap_remove(late_map, key.c_str());
          set_int(late_map, key.c_str(), stop);
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    EXPECT_LE(quarn_debug_retired_count(), bound(2, 4));
    ASSERT_EQ(sem_post(&resume), 0);  // it walks on through what it held
  }
  late_stop = true;
  reader.join();
  int32_t count = 0;
  char** keys = quarn_varmap_keys(late_map, &count);
  EXPECT_EQ(count, kKeys);
  quarn_varmap_free_keys(keys, count);
  quarn_handle_release(late_map);
  pthread_key_delete(late_key);
  sem_destroy(&resume);
}

// A thread that read a value and went idle keeps at most that value's memory, and not its
// count: the writer that drops the last reference takes it off the live count at once.
TEST(CoreReclamation, AnIdleReadersValueIsCountedOutAtOnceAndFreedOnceItReadsOn) {
  CoreHandle map = map_of(10);
  const int64_t baseline = quarn_debug_live_object_count();
  std::latch read(1);
  std::latch go_on(1);
  std::latch done(1);
  std::thread reader([&] {
    quarn_handle_release(quarn_varmap_get(map, "k0"));
    read.count_down();
    go_on.wait();
    quarn_handle_release(quarn_varmap_get(map, "k0"));  // names the new value instead
    done.count_down();
  });
  read.wait();
  set_int(map, "k0", 7);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
  go_on.count_down();
  done.wait();
  replace_values(map, 1000, 0);  // the writer's scans now free the old value
  EXPECT_LE(quarn_debug_retired_count(), bound(1, 3));
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
  reader.join();
  quarn_handle_release(map);
}

// The count is what the threads' lists hold when it is read: two writers that each replaced a
// value held by the map alone, below the count that makes them scan, are still holding every
// old value, one item each, while they wait; once they have exited nothing names them.
TEST(CoreReclamation, TheRetiredCountIsEveryLivingWritersListExactly) {
  CoreHandle map = map_of(10);
  const int64_t baseline = quarn_debug_retired_count();
  const int replaced[] = {40, 70};  // below the 128 a writer keeps before it scans
  std::latch written(3);
  std::latch counted(1);
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      const std::string key = "k" + std::to_string(w);
      for (int i = 0; i < replaced[w]; ++i) set_int(map, key.c_str(), i);
      written.count_down();
      counted.wait();
    });
  }
  written.arrive_and_wait();
  EXPECT_EQ(quarn_debug_retired_count(), baseline + replaced[0] + replaced[1]);
  counted.count_down();
  for (std::thread& writer : writers) writer.join();
  EXPECT_LE(quarn_debug_retired_count(), baseline);
  quarn_handle_release(map);
}

// A map filled on one thread moves to a larger table a dozen times, far fewer items than
// the list's bound: the large tables it leaves go at once all the same, the one its own
// writer read last too, and the small ones with them.
TEST(CoreReclamation, AGrowingMapsOldTablesGoAsItLeavesThem) {
  const int64_t before = quarn_debug_retired_count();
  CoreHandle map = map_of(20000);
  EXPECT_LE(quarn_debug_retired_count(), before);
  quarn_handle_release(map);
}

// Thousands of threads, each reading once, while a writer churns: what they named and what
// they retired goes, and their records are given back for the next ones.
TEST(CoreReclamation, ThreadsComingAndGoingAtAHighRateLeaveNothingBehind) {
  CoreHandle map = map_of(10);
  const int64_t baseline = quarn_debug_live_object_count();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) replace_values(map, 10, i);
  });
  constexpr int kWaves = 40;
  constexpr int kPerWave = 50;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kPerWave; ++t) {
      threads.emplace_back([&, t] {
        quarn_handle_release(quarn_varmap_get(map, ("k" + std::to_string(t % 10)).c_str()));
        if (t % 2 == 0) set_int(map, "k0", t);  // some retire, and exit with a list
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  stop = true;
  writer.join();
  replace_values(map, 1000, 0);  // adopts what the exited threads left
  EXPECT_LE(quarn_debug_retired_count(), bound(1, 2));
  EXPECT_EQ(quarn_debug_live_object_count(), baseline);
  quarn_handle_release(map);
}

// A child forked while other threads read and churn reclaims as the parent does: the records
// of the threads it does not have name nothing there and count nothing.
TEST(CoreReclamation, AChildForkedMidChurnKeepsTheBound) {
#if defined(QUARN_TEST_NO_FORK)
  GTEST_SKIP() << "the sanitizers' runtimes do not survive a fork of a multi-threaded process";
#else
  CoreHandle shared = map_of(10);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CoreHandle own = map_of(10);
      for (int i = 0; !stop.load(); ++i) {
        replace_values(own, 10, i);
        quarn_handle_release(quarn_varmap_get(shared, ("k" + std::to_string(t)).c_str()));
      }
      quarn_handle_release(own);
    });
  }
  for (int round = 0; round < 8; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);
      CoreHandle own = map_of(10);
      replace_values(own, 1000, 0);  // what this thread kept from the parent goes
      int64_t most = 0;
      for (int i = 0; i < 2000; ++i) {
        replace_values(own, 10, i);
        most = std::max(most, quarn_debug_retired_count());
      }
      quarn_handle_release(own);
      _exit(most <= bound(1, 1) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  quarn_handle_release(shared);
#endif
}

}  // namespace
