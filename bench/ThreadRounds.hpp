// SPDX-License-Identifier: MIT
#pragma once

// Timed rounds from several threads, for the throughput benchmarks. What keeps them stable:
// every thread does the same fixed number of steps, and a round's figure is the total of all
// steps over the real time from the moment the last thread reached the start line to the
// moment the last thread finished; each thread is pinned to a processor of its own when the
// runner names them; each thread makes its operation on itself and warms it up before the
// start line; every round starts fresh threads and fresh state, so that no one placement of
// the heap decides every round, and the runner takes medians over many rounds.
//
// A benchmark is a pair of types. Shared is made once per round on the main thread: the one
// map every thread uses, or nothing. Op(shared, thread) is made on the thread that runs it and
// does one step per step() call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <thread>
#include <vector>

namespace bench {

struct RoundPlan {
  int threads = 1;
  std::int64_t steps = 0;                  // per thread, timed
  std::int64_t warmup = 0;                 // per thread, before the start line
  const std::vector<int>* cpus = nullptr;  // thread i on (*cpus)[i]; null: not pinned
};

// Pins the calling thread to one processor; false if the system refused.
bool pinCurrentThread(int cpu) noexcept;

inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Nothing to share: each thread's operation makes all it uses.
struct NothingShared {};

// Each thread owns an operation of its own, made on that thread (its own map, callable...).
template <class Op>
struct OwnOperation {
  Op op;
  OwnOperation(NothingShared& /*shared*/, int /*thread*/) {}
  void step() { op.step(); }
};

// Every thread runs the one operation made on the main thread; its step only reads it.
template <class Op>
struct SharedOperation {
  Op& op;
  SharedOperation(Op& shared, int /*thread*/) : op(shared) {}
  void step() { op.step(); }
};

// One round; returns the total steps per second, or a negative value when a thread could
// not be pinned.
template <class Shared, class Op>
double timeRound(const RoundPlan& plan) {
  using Clock = std::chrono::steady_clock;
  // The harness's own per-thread slots, each on a line of its own, so that the figures carry
  // no sharing of the harness's making.
  struct alignas(64) Finish {
    Clock::time_point at;
  };
  alignas(64) std::atomic<int> arrived{0};
  alignas(64) std::atomic<bool> go{false};
  alignas(64) Clock::time_point start;
  std::vector<Finish> finish(static_cast<std::size_t>(plan.threads));
  std::atomic<bool> pinFailed{false};
  std::latch done(plan.threads);
  Shared shared;
  {
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(plan.threads));
    for (int i = 0; i < plan.threads; ++i) {
      threads.emplace_back([&, i] {
        if (plan.cpus != nullptr && !pinCurrentThread((*plan.cpus)[static_cast<std::size_t>(i)])) {
          pinFailed.store(true);
        }
        Op op(shared, i);
        for (std::int64_t s = 0; s < plan.warmup; ++s) op.step();
        if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == plan.threads) {
          start = Clock::now();
          go.store(true, std::memory_order_release);
        } else {
          // Spin, so that every thread leaves the line at once; yield after a while, so that
          // a waiting thread does not hold off one still warming up on a crowded machine.
          for (int spins = 0; !go.load(std::memory_order_acquire);) {
            if (spins < (1 << 16)) {
              ++spins;
              cpuRelax();
            } else {
              std::this_thread::yield();
            }
          }
        }
        for (std::int64_t s = 0; s < plan.steps; ++s) op.step();
        finish[static_cast<std::size_t>(i)].at = Clock::now();
        // No thread tears its operation down while another is still timed.
        done.arrive_and_wait();
      });
    }
  }  // joined
  if (pinFailed.load()) return -1;
  Clock::time_point end = start;
  for (const Finish& f : finish) end = f.at > end ? f.at : end;
  const double seconds = std::chrono::duration<double>(end - start).count();
  return static_cast<double>(plan.threads) * static_cast<double>(plan.steps) / seconds;
}

struct ThreadBenchmark {
  const char* name;
  double (*round)(const RoundPlan&);
};

// The --threads mode of a benchmark program: the benchmarks named (or all), each at the thread
// counts asked, a number of rounds each, one JSON line per benchmark and thread count:
//
//   --threads all|NAME[,NAME...] --thread-counts 1,2,4,8 --rounds R --round-ms MS [--cpus 0,1,...]
//
// The steps per thread are chosen once per benchmark, so that one thread's round takes about
// MS milliseconds; every thread count then does that work per thread.
int runThreadBenchmarks(const ThreadBenchmark* benchmarks, std::size_t count, const char* side,
                        int argc, char** argv);

template <std::size_t N>
int runThreadBenchmarks(const ThreadBenchmark (&benchmarks)[N], const char* side, int argc,
                        char** argv) {
  return runThreadBenchmarks(benchmarks, N, side, argc, argv);
}

}  // namespace bench
