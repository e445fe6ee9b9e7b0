// SPDX-License-Identifier: MIT
// What a map's readers may not hold: keys() and clone read their map without its writer
// lock, so that neither a lister or a cloner stopped in the middle of its call nor a child
// forked meanwhile ever waits for it. A writer that waits is bounded: one still waiting after
// its bound fails the case (and the stopped thread is let go, so the test ends). Every forked
// child is bounded too and killed by its pid after its bound.
#include "quarn_core.h"

#include <gtest/gtest.h>

#include "Sanitizers.hpp"
#include "Scale.hpp"
#include "Types.hpp"

#include <pthread.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#if !defined(QUARN_TEST_FORKS_DIVIDED_BY)
#define QUARN_TEST_FORKS_DIVIDED_BY 1  // the cross build's emulator runs fewer
#endif

namespace {

void set_int(CoreHandle map, const char* key, int32_t value) {
  CoreHandle encoded = quarn_encode_int(value);
  quarn_varmap_set(map, key, encoded);
  quarn_handle_release(encoded);
}

CoreHandle map_of(int keys) {
  CoreHandle map = quarn_varmap_create();
  for (int i = 0; i < keys; ++i) set_int(map, ("k" + std::to_string(i)).c_str(), i);
  return map;
}

// New keys, removals and a clone: the writes a thread the map's lock stops.
void write_order(CoreHandle map, int times) {
  for (int i = 0; i < times; ++i) {
    set_int(map, "added", i);
    quarn_varmap_remove(map, "added");
  }
  quarn_handle_release(quarn_varmap_clone(map));
}

void list_keys(CoreHandle map) {
  int32_t count = 0;
  char** keys = quarn_varmap_keys(map, &count);
  quarn_varmap_free_keys(keys, count);
}

void clone_map(CoreHandle map) { quarn_handle_release(quarn_varmap_clone(map)); }

// The reader under test, run over and over on a thread of its own while writers change the
// order of the map it reads (a lister's walks are raced, and it has walked again and again).
struct Reader {
  const char* name;
  void (*read)(CoreHandle map);
};

const Reader kReaders[] = {{"keys()", list_keys}, {"clone", clone_map}};

constexpr auto kBound = std::chrono::seconds(20);  // a loaded machine is slow

sem_t resume;
std::atomic<int> stopped{0};

void wait_in_handler(int /*signal*/) {
  stopped.fetch_add(1);
  while (sem_wait(&resume) != 0) {
  }
}

// Runs `read` on a thread until destroyed, and stops it in a signal handler on demand.
class ReadingThread {
public:
  ReadingThread(const Reader& reader, CoreHandle map)
      : thread_([this, &reader, map] {
          while (!done_.load()) {
            reader.read(map);
            reads_.fetch_add(1);
          }
        }) {
    struct sigaction action = {};
    action.sa_handler = wait_in_handler;
    EXPECT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  }
  ~ReadingThread() {
    done_ = true;
    thread_.join();
  }
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  void wait_for_reads(int count) const {
    const int from = reads_.load();
    while (reads_.load() < from + count) std::this_thread::yield();
  }
  // Stops it wherever it is, and waits until it is stopped.
  void stop() {
    const int before = stopped.load();
    ASSERT_EQ(pthread_kill(thread_.native_handle(), SIGUSR1), 0);
    while (stopped.load() == before) std::this_thread::yield();
  }
  static void go_on() { ASSERT_EQ(sem_post(&resume), 0); }

private:
  std::atomic<bool> done_{false};
  std::atomic<int> reads_{0};
  std::thread thread_;
};

// Changes the order of the map while a reader reads it, pausing on demand between two writes
// (holding no lock then).
class OrderWriter {
public:
  explicit OrderWriter(CoreHandle map)
      : thread_([this, map] {
          for (int i = 0; !done_.load(); ++i) {
            if (pause_.load()) {
              paused_.fetch_add(1);
              while (pause_.load() && !done_.load()) std::this_thread::yield();
              resumed_.fetch_add(1);
            }
            set_int(map, "churn", i);
            quarn_varmap_remove(map, "churn");
          }
        }) {}
  ~OrderWriter() {
    done_ = true;
    thread_.join();
  }
  OrderWriter(const OrderWriter&) = delete;
  OrderWriter& operator=(const OrderWriter&) = delete;

  // Each waits for the writer's own answer to this request: a flag left from the last pause
  // would let a fork in while the writer holds the map's lock.
  void pause() {
    const int before = paused_.load();
    pause_ = true;
    while (paused_.load() == before) std::this_thread::yield();
  }
  void go_on() {
    const int before = resumed_.load();
    pause_ = false;
    while (resumed_.load() == before) std::this_thread::yield();
  }

private:
  std::atomic<bool> done_{false};
  std::atomic<bool> pause_{false};
  std::atomic<int> paused_{0};
  std::atomic<int> resumed_{0};
  std::thread thread_;
};

// For each reader: a fresh map of `keys` keys, the reader reading it on a thread of its own
// and a writer changing its order; `failures(map, reading, writer)` counts what went wrong.
template <class Failures>
void with_each_reader(int keys, Failures failures) {
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    CoreHandle map = map_of(keys);
    int failed = 0;
    {
      ReadingThread reading(reader, map);
      OrderWriter writer(map);
      failed = failures(map, reading, writer);
    }
    EXPECT_EQ(failed, 0);
    quarn_handle_release(map);
  }
}

TEST(CoreVarMapLocks, AReaderStoppedInTheMiddleOfItsCallStopsNoWriter) {
#if defined(QUARN_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer's allocator has locks that the stopped reader may hold";
#endif
  ASSERT_EQ(sem_init(&resume, 0, 0), 0);
  with_each_reader(1000, [](CoreHandle map, ReadingThread& reading, OrderWriter&) {
    int waited = 0;  // writers that waited for the stopped reader
    for (int round = 0; round < 40 && waited == 0; ++round) {
      reading.wait_for_reads(2);
      reading.stop();
      // Another writer of the map, bounded: one the stopped reader holds up waits.
      auto written = std::async(std::launch::async, [map] { write_order(map, 10); });
      if (written.wait_for(kBound) != std::future_status::ready) ++waited;
      ReadingThread::go_on();
      written.wait();
    }
    return waited;
  });
  sem_destroy(&resume);
}

std::atomic<int> fired{0};

// Held by the test: readers and a replacement of a value already there finish without the
// map's lock, and only a writer of a new key waits for it (a writer that waits is let go
// after a short while, its lock then free).
TEST(CoreVarMapLocks, OnlyTheLockedWritersWaitForTheMapsLock) {
  quarn_register_swift_callback_invoker(
      [](uint64_t /*id*/, CoreHandle /*arg*/) { fired.fetch_add(1); });
  struct Case {
    const char* name;
    void (*use)(CoreHandle map);
    bool waits;
  };
  const Case cases[] = {
      {"get", [](CoreHandle m) { quarn_handle_release(quarn_varmap_get(m, "k1")); }, false},
      {"contains", [](CoreHandle m) { EXPECT_NE(quarn_varmap_contains(m, "k1"), 0); }, false},
      {"size", [](CoreHandle m) { EXPECT_EQ(quarn_varmap_size(m), 9); }, false},
      // The first walks the map and keeps its keys, the second copies them.
      {"keys() twice",
       [](CoreHandle m) {
         list_keys(m);
         list_keys(m);
       },
       false},
      {"clone", clone_map, false},
      {"invocation", [](CoreHandle m) { quarn_varmap_invoke_callback(m, "run"); }, false},
      {"a replacement", [](CoreHandle m) { set_int(m, "k1", -1); }, false},
      {"a new key", [](CoreHandle m) { set_int(m, "new", 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreHandle map = map_of(8);
    CoreHandle callback = quarn_swiftcallback_create();
    quarn_varmap_set(map, "run", callback);
    quarn::internal::Mutex& lock = static_cast<quarn::core::VarMap*>(map)->mutex;
    lock.lock();
    auto used = std::async(std::launch::async, [&c, map] { c.use(map); });
    const bool finished = used.wait_for(c.waits ? std::chrono::milliseconds(100) : kBound) ==
                          std::future_status::ready;
    lock.unlock();
    used.wait();
    EXPECT_EQ(finished, !c.waits);
    quarn_handle_release(callback);
    quarn_handle_release(map);
  }
  EXPECT_EQ(fired.load(), 1);
}

#if !defined(QUARN_TEST_NO_FORK)
// Waits for the child at most kBound; one still running then is killed by its pid.
bool child_finished(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
#endif

// A child forked while a parent thread reads the map (the parent's writer paused between two
// writes, so that it holds no lock) writes that map: no lock of the reader's came with it.
// The reader is not stopped at the fork: fork() waits for the allocator's locks.
TEST(CoreVarMapLocks, AChildForkedWhileAThreadReadsAMapWritesIt) {
#if defined(QUARN_TEST_NO_FORK)
  GTEST_SKIP() << "the sanitizers' runtimes do not survive a fork of a multi-threaded process";
#else
  const int kForks = scaled_count(300 / QUARN_TEST_FORKS_DIVIDED_BY);
  with_each_reader(2000, [kForks](CoreHandle map, ReadingThread& reading, OrderWriter& writer) {
    int failures = 0;  // children that could not write the map
    for (int n = 0; n < kForks && failures < 3; ++n) {
      reading.wait_for_reads(1);
      writer.pause();
      const pid_t pid = fork();
      if (pid == 0) {
        write_order(map, 10);
        _exit(0);
      }
      if (pid < 0 || !child_finished(pid)) ++failures;
      writer.go_on();
    }
    return failures;
  });
#endif
}

}  // namespace
