// SPDX-License-Identifier: MIT
#include "ThreadRounds.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace bench {

// Affects the calling thread only, so each thread has to pin itself. The result is false when the
// system refuses, for example for a CPU that does not exist; a number too large for the set leaves
// it empty, which is refused as well.
bool pinCurrentThread(int cpu) noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

namespace {

struct Options {
  std::vector<std::string> names;  // empty: all
  std::vector<int> threadCounts{1, 2, 4, 8};
  std::vector<int> cpus;  // empty: not pinned
  int rounds = 5;
  double roundSeconds = 0.02;
};

// Empty items in the middle are kept, but a trailing comma adds none: "a,,b" gives "a", "", "b",
// and "a," gives just "a". Empty text gives an empty list.
std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    items.emplace_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return items;
}

bool parseInts(const char* text, std::vector<int>& out) {
  out.clear();
  for (const std::string& item : splitList(text)) {
    char* end = nullptr;
    const long value = std::strtol(item.c_str(), &end, 10);
    // An empty item needs its own test, since strtol would read it as 0 with nothing left over.
    // The check of *end turns down items such as "2x", and the upper bound also keeps the cast to
    // int in range.
    if (item.empty() || *end != '\0' || value < 0 || value > 4096) return false;
    out.push_back(static_cast<int>(value));
  }
  return !out.empty();
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every option takes a value, so arguments come in pairs and a last one standing alone is an
    // error.
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    if (arg == "--threads") {
      if (std::strcmp(value, "all") != 0) options.names = splitList(value);
    } else if (arg == "--thread-counts") {
      if (!parseInts(value, options.threadCounts)) return false;
      // parseInts lets 0 through because it is a valid CPU number, but a round needs at least one
      // thread.
      if (std::find(options.threadCounts.begin(), options.threadCounts.end(), 0) !=
          options.threadCounts.end()) {
        return false;
      }
    } else if (arg == "--cpus") {
      if (!parseInts(value, options.cpus)) return false;
    } else if (arg == "--rounds") {
      options.rounds = std::atoi(value);
      // atoi gives 0 for text that is not a number, so this rejects that too.
      if (options.rounds < 1) return false;
    } else if (arg == "--round-ms") {
      options.roundSeconds = std::atof(value) / 1000;
      // Written as a negation so that NaN, which atof can return, is rejected along with zero and
      // negative times.
      if (!(options.roundSeconds > 0)) return false;
    } else {
      return false;
    }
  }
  // threadCounts is never empty here: it starts with defaults and parseInts fails on an empty
  // list, so the iterator can be dereferenced. With pinning, the largest thread count needs a CPU
  // for each thread: counts up to 4 with "0,2" fail.
  const int most = *std::max_element(options.threadCounts.begin(), options.threadCounts.end());
  return options.cpus.empty() || static_cast<int>(options.cpus.size()) >= most;
}

// Steps per thread for about the asked round time on one thread.
std::int64_t calibrate(const ThreadBenchmark& benchmark, const Options& options) {
  // Runs trial rounds of growing length until one lasts long enough to trust, then scales its rate
  // to the asked time. With 20 ms asked and 10 million steps a second, 1000 steps take 0.1 ms, so
  // the next trial has 100 times as many; its 10 ms pass the 5 ms threshold, and the result is
  // 200,000 steps.
  RoundPlan plan;
  plan.cpus = options.cpus.empty() ? nullptr : &options.cpus;
  plan.steps = 1000;
  for (;;) {
    plan.warmup = std::max<std::int64_t>(64, plan.steps / 10);
    const double rate = benchmark.round(plan);
    // A negative rate is how a round reports that its threads could not be pinned; it is passed on
    // as -1.
    if (rate < 0) return -1;
    const double seconds = static_cast<double>(plan.steps) / rate;
    if (seconds >= options.roundSeconds / 4 || plan.steps >= (std::int64_t{1} << 40)) {
      return std::max<std::int64_t>(1000, static_cast<std::int64_t>(rate * options.roundSeconds));
    }
    // Aims at half the round time, twice what the test above requires, so the next trial usually
    // suffices. The cap of 100 limits how far one very short, noisy timing can push the step
    // count.
    plan.steps =
        static_cast<std::int64_t>(static_cast<double>(plan.steps) *
                                  std::clamp(options.roundSeconds / 2 / seconds, 2.0, 100.0));
  }
}

}  // namespace

// Returns 0 on success, 2 for bad arguments and 1 when pinning fails. Results are printed only
// after all rounds are done, so a failure leaves standard output empty.
int runThreadBenchmarks(const ThreadBenchmark* benchmarks, std::size_t count, const char* side,
                        int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s --threads all|NAME[,NAME...] [--thread-counts 1,2,4,8] [--rounds R]"
                 " [--round-ms MS] [--cpus CPU,CPU,...]\n(as many CPUs as the most threads)\n",
                 argv[0]);
    return 2;
  }
  std::vector<const ThreadBenchmark*> chosen;
  for (std::size_t b = 0; b < count; ++b) {
    const bool all = options.names.empty();
    if (all || std::find(options.names.begin(), options.names.end(), benchmarks[b].name) !=
                   options.names.end()) {
      chosen.push_back(&benchmarks[b]);
    }
  }
  // Fewer matches than names means that some name is unknown, or was given twice.
  if (chosen.size() != (options.names.empty() ? count : options.names.size())) {
    std::fprintf(stderr, "%s: unknown thread benchmark in --threads; there are:", argv[0]);
    for (std::size_t b = 0; b < count; ++b) std::fprintf(stderr, " %s", benchmarks[b].name);
    std::fprintf(stderr, "\n");
    return 2;
  }

  // steps[b] belongs to chosen[b]. Each benchmark is calibrated once and keeps that step count for
  // every thread count and round, which keeps its rates comparable.
  std::vector<std::int64_t> steps;
  for (const ThreadBenchmark* benchmark : chosen) {
    steps.push_back(calibrate(*benchmark, options));
    if (steps.back() < 0) {
      std::fprintf(stderr, "%s: cannot pin threads to the CPUs asked\n", argv[0]);
      return 1;
    }
  }
  // rates[benchmark][thread count][round]; the rounds go over every benchmark and thread
  // count in turn, so that a slow spell of the machine spreads over all of them.
  std::vector<std::vector<std::vector<double>>> rates(
      chosen.size(), std::vector<std::vector<double>>(options.threadCounts.size()));
  for (int r = 0; r < options.rounds; ++r) {
    for (std::size_t b = 0; b < chosen.size(); ++b) {
      for (std::size_t t = 0; t < options.threadCounts.size(); ++t) {
        RoundPlan plan;
        plan.threads = options.threadCounts[t];
        plan.steps = steps[b];
        plan.warmup = std::max<std::int64_t>(64, steps[b] / 10);
        plan.cpus = options.cpus.empty() ? nullptr : &options.cpus;
        const double rate = chosen[b]->round(plan);
        if (rate < 0) {
          std::fprintf(stderr, "%s: cannot pin threads to the CPUs asked\n", argv[0]);
          return 1;
        }
        rates[b][t].push_back(rate);
      }
    }
  }
  for (std::size_t b = 0; b < chosen.size(); ++b) {
    for (std::size_t t = 0; t < options.threadCounts.size(); ++t) {
      // One JSON line for each benchmark and thread count, with the rate of every round in the
      // order run, not an average.
      std::printf("{\"thread_benchmark\": \"%s\", \"side\": \"%s\", \"threads\": %d, "
                  "\"steps\": %lld, \"pinned\": %s, \"rates\": [",
                  chosen[b]->name, side, options.threadCounts[t], static_cast<long long>(steps[b]),
                  options.cpus.empty() ? "false" : "true");
      for (std::size_t r = 0; r < rates[b][t].size(); ++r) {
        std::printf("%s%.1f", r == 0 ? "" : ", ", rates[b][t][r]);
      }
      std::printf("]}\n");
    }
  }
  return 0;
}

}  // namespace bench
