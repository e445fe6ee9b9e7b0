// SPDX-License-Identifier: MIT
// Many threads at once: firing named callbacks on shared and separate maps while another
// thread stores, overwrites, removes, clears, clones and drops. Every invocation is counted on
// both sides and the totals must be exact; the core's live objects must come back to where
// they were plus the callback objects, which live until the process ends.
#include <QuarnCore/QuarnCore.hpp>

#include <quarn_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarn::Any;
using quarn::VarMap;

// Bounded in count; the time limit only turns a deadlock or a hang into a failure. Sanitizer
// builds run several times slower, so they do fewer rounds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 6000;
#else
constexpr int kRounds = 20000;
#endif
constexpr auto kTimeLimit = std::chrono::seconds(240);

// Runs `body` on a thread of its own and waits for it at most kTimeLimit. A hung thread
// cannot be joined, so a timeout ends the process with a failure instead of hanging CI.
void withinTimeLimit(const char* what, const std::function<void()>& body) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(kTimeLimit) == std::future_status::timeout) {
    std::fprintf(stderr, "%s: not finished after %lld s: a deadlock or a hang\n", what,
                 static_cast<long long>(kTimeLimit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  done.get();  // rethrows what the body threw, as a test failure
}

// What a firing thread expects the callable it fires to see, and how many callables ran. The
// core runs a callable on the invoking thread before the invocation returns, so the callable
// finds its firer's record in this thread's copy.
struct Firing {
  std::int64_t sequence = -1;
  std::int64_t arrivals = 0;
  std::int64_t wrongArguments = 0;
};
thread_local Firing firing;

void arrive(const Any& argument) {
  auto const* sequence = std::any_cast<std::int64_t>(&argument);
  if (sequence == nullptr || *sequence != firing.sequence) ++firing.wrongArguments;
  ++firing.arrivals;
}

std::string stableKey(int i) { return "stable/" + std::to_string(i); }
std::string churnKey(int i) { return "churn/" + std::to_string(i); }

constexpr int kFirers = 6;
constexpr int kStableKeys = 8;
constexpr int kChurnKeys = 6;

// Callee side: counted by the callables. Caller side: counted by the firers. They outlive
// the maps, so that the checks run once every map is gone.
struct Counts {
  std::atomic<std::int64_t> stableRuns{0}, churnRuns{0}, nestedRuns{0}, scratchRuns{0};
  std::atomic<std::int64_t> stableSent{0}, churnSent{0}, churnArrived{0}, nestedSent{0},
      scratchSent{0};
  std::atomic<std::int64_t> lostStable{0}, doubleRuns{0}, wrongArguments{0}, wrongObjects{0},
      wrongExceptions{0};
  std::atomic<std::int64_t> callbacksMade{0}, churnOperations{0}, clonesMade{0};
};

// The maps every thread works on, with the callables registered before any thread starts.
// The firers and the churner run at once on one Storm; each role is a member.
class Storm {
public:
  explicit Storm(Counts& counts) : counts_(counts) {
    registerStable();
    registerOwn();
    clone_ = shared_->clone();
  }

  // One firing thread's rounds: stable and churned keys of the shared map, of its own map,
  // of the churned-only map and of the latest clone.
  void fire(int t) {
    Tally tally;
    for (int round = 0; round < kRounds; ++round) {
      firing.sequence = static_cast<std::int64_t>(t) * kRounds + round;
      std::string const churn = churnKey(round % kChurnKeys);
      fireOnce(tally, *shared_, stableKey(round % kStableKeys), true, false);
      fireOnce(tally, *own_[t], "stable", true, true);
      fireOnce(tally, *shared_, churn, false, false);
      fireOnce(tally, *own_[t], churn, false, false);
      fireOnce(tally, *churnOnly_, churn, false, false);
      if (round % 16 == 0) {
        std::int64_t const before = firing.arrivals;
        std::int64_t caught = -1;
        try {
          shared_->invokeNamedCallback("throws", firing.sequence);
        } catch (std::int64_t thrown) {
          caught = thrown;
        }
        ++tally.sent;
        if (caught != firing.sequence || firing.arrivals - before != 1) ++counts_.wrongExceptions;
      }
      if (round % 4 == 0) {
        std::shared_ptr<VarMap> const copy = currentClone();
        fireOnce(tally, *copy, stableKey((round / 4) % kStableKeys), true, false);
        fireOnce(tally, *copy, churn, false, false);
      }
    }
    counts_.stableSent += tally.sent;
    counts_.churnSent += tally.churned;
    counts_.churnArrived += tally.arrived;
    counts_.wrongArguments += firing.wrongArguments;
    --firersLeft_;
  }

  // The churn thread changes churned keys of every map until the firers are done.
  void churn() {
    std::mt19937 random(12345);
    std::int64_t operations = 0;
    while (firersLeft_.load() > 0) {
      churnOnce(random);
      ++operations;
    }
    counts_.churnOperations = operations;
  }

  // After every thread: the decoded wrappers gave back every reference, and the latest
  // clone goes here.
  void finish() {
    EXPECT_EQ(vector_->useCount(), vectorUses_)
        << "decoded wrappers must give back every reference";
    clone_.reset();
  }

private:
  // One firer's own figures, added to the shared counts once at the end.
  struct Tally {
    std::int64_t sent = 0, churned = 0, arrived = 0;
  };

  // The callables under the stable keys of the shared map, and one that throws.
  void registerStable() {
    auto const stableCallable = [&](Any argument) {
      arrive(argument);
      counts_.stableRuns.fetch_add(1, std::memory_order_relaxed);
    };
    for (int i = 0; i < kStableKeys; ++i) {
      shared_->set(stableKey(i), stableCallable);
      ++counts_.callbacksMade;
    }
    // Throws the firer's sequence number: it must come out of that firer's invocation.
    shared_->set("throws", [&](std::int64_t sequence) {
      ++firing.arrivals;
      counts_.stableRuns.fetch_add(1, std::memory_order_relaxed);
      throw sequence;
    });
    ++counts_.callbacksMade;
  }

  // Each firer's own map holds a stable two-argument callable. Every 64th run it stores a
  // callable into another map and fires it while it is itself still running: a
  // registration and a nested invocation under way on the same thread.
  void registerOwn() {
    for (int t = 0; t < kFirers; ++t) {
      own_[t] = VarMap::create();
      nested_[t] = VarMap::create();
      own_[t]->set("stable", [&, inner = nested_[t].get()](Any argument, Any object) {
        arrive(argument);
        counts_.stableRuns.fetch_add(1, std::memory_order_relaxed);
        auto const* wrapper = std::any_cast<std::shared_ptr<quarn::QuarnObject>>(&object);
        if (wrapper == nullptr || std::dynamic_pointer_cast<quarn::vec3>(*wrapper) == nullptr ||
            (*wrapper)->cppHandle() != vector_->cppHandle()) {
          ++counts_.wrongObjects;
        }
        if (firing.sequence % 64 == 0) {
          inner->set("inner", [&] { counts_.nestedRuns.fetch_add(1, std::memory_order_relaxed); });
          ++counts_.callbacksMade;
          inner->invokeNamedCallback("inner");
          ++counts_.nestedSent;
        }
        if (firing.sequence % 512 == 0) {
          // Waits for another thread that registers and fires a callable: a lock held while
          // callables run would deadlock here (and the time limit would catch it).
          std::thread([&] {
            auto const elsewhere = VarMap::create();
            elsewhere->set("there",
                           [&] { counts_.nestedRuns.fetch_add(1, std::memory_order_relaxed); });
            ++counts_.callbacksMade;
            elsewhere->invokeNamedCallback("there");
            ++counts_.nestedSent;
          }).join();
        }
      });
      ++counts_.callbacksMade;
    }
  }

  // A stable key's callable must run exactly once; a churned key's at most once.
  void fireOnce(Tally& tally, const VarMap& map, const std::string& name, bool stable,
                bool withObject) {
    std::int64_t const before = firing.arrivals;
    if (withObject) {
      map.invokeNamedCallback(name, firing.sequence, vector_);
    } else {
      map.invokeNamedCallback(name, firing.sequence);
    }
    std::int64_t const runs = firing.arrivals - before;
    if (runs > 1) ++counts_.doubleRuns;
    if (stable) {
      ++tally.sent;
      if (runs != 1) ++counts_.lostStable;
    } else {
      ++tally.churned;
      tally.arrived += runs;
    }
  }

  std::shared_ptr<VarMap> currentClone() {
    std::lock_guard lock(cloneMutex_);
    return clone_;
  }

  void churnOnce(std::mt19937& random) {
    std::size_t const target = random() % (kFirers + 2);
    VarMap& map = target < kFirers ? *own_[target] : target == kFirers ? *shared_ : *churnOnly_;
    std::string const key = churnKey(static_cast<int>(random() % kChurnKeys));
    switch (random() % 11) {
      case 0:
        map.set(key, [&](Any argument) {
          arrive(argument);
          counts_.churnRuns.fetch_add(1, std::memory_order_relaxed);
        });
        ++counts_.callbacksMade;
        break;
      case 1:
        map.set(key, [&](std::int64_t sequence) {
          arrive(Any(sequence));
          counts_.churnRuns.fetch_add(1, std::memory_order_relaxed);
        });
        ++counts_.callbacksMade;
        break;
      case 2:
        map.set(key, [&] {  // fired with an argument it ignores
          ++firing.arrivals;
          counts_.churnRuns.fetch_add(1, std::memory_order_relaxed);
        });
        ++counts_.callbacksMade;
        break;
      case 3: map.remove(key); break;
      case 4: map.set(key, std::int64_t{7}); break;        // not a callback: nothing runs
      case 5: map.set(key, quarn::vec3::create()); break;  // its wrapper dies right here
      case 6: churnOnly_->clear(); break;
      case 7: {
        std::shared_ptr<VarMap> copy = shared_->clone();
        ++counts_.clonesMade;
        std::lock_guard lock(cloneMutex_);
        clone_.swap(copy);  // the old clone goes here or on a firer, whichever is last
        break;
      }
      case 8: scratchRound(key, random); break;
      case 9: {
        // Every value of the shared map read into a wrapper and dropped.
        for (const auto& [name, value] : *shared_) {
          if (name.starts_with("stable/") && !value.has_value()) ++counts_.wrongObjects;
        }
        break;
      }
      default: {
        // Made directly and dropped at once: it stays registered all the same.
        auto const dropped = quarn::SwiftCallback::create([] {});
        ++counts_.callbacksMade;
        break;
      }
    }
  }

  // A clone, cleared and refilled, fired and dropped on this thread; or a map whose callable
  // drops the last reference to that very map while it runs.
  void scratchRound(const std::string& key, std::mt19937& random) {
    auto scratch = shared_->clone();
    scratch->clear();
    if (random() % 2 == 0) {
      scratch->set(key, [&](std::string) { ++counts_.scratchRuns; });
      scratch->invokeNamedCallback(key, "scratch");
    } else {
      scratch->set(key, [&scratch, this] {
        scratch.reset();
        ++counts_.scratchRuns;
      });
      VarMap* const raw = scratch.get();
      raw->invokeNamedCallback(key);
      if (scratch != nullptr) ++counts_.wrongObjects;
    }
    ++counts_.callbacksMade;
    ++counts_.scratchSent;
  }

  Counts& counts_;
  std::shared_ptr<VarMap> const shared_ = VarMap::create();
  std::shared_ptr<VarMap> const churnOnly_ = VarMap::create();  // churned keys only: clearable
  // Passed with every two-argument call: each firing thread decodes it into a wrapper of
  // its own through the registry, and drops that wrapper there.
  std::shared_ptr<quarn::vec3> const vector_ = quarn::vec3::create(4.0f, 5.0f, 6.0f);
  std::int64_t const vectorUses_ = vector_->useCount();
  std::vector<std::shared_ptr<VarMap>> own_ = std::vector<std::shared_ptr<VarMap>>(kFirers);
  std::vector<std::shared_ptr<VarMap>> nested_ = std::vector<std::shared_ptr<VarMap>>(kFirers);
  // The latest clone of the shared map. Firers fire on it while the churn thread replaces
  // it, so its last reference, and the core map with it, goes on whichever thread.
  std::mutex cloneMutex_;  // guards the pointer only; never held during a call
  std::shared_ptr<VarMap> clone_;
  std::atomic<int> firersLeft_{kFirers};
};

TEST(CallbackStress, FiringWhileStoringRemovingCloningAndDroppingCountsEveryInvocationExactly) {
  std::int64_t const baseline = quarn_debug_live_object_count();
  Counts counts;
  withinTimeLimit("callback stress", [&] {
    Storm storm(counts);
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirers; ++t) threads.emplace_back([&, t] { storm.fire(t); });
    threads.emplace_back([&] { storm.churn(); });
    for (auto& thread : threads) thread.join();
    storm.finish();
  });

  EXPECT_EQ(counts.lostStable.load(), 0) << "invocations of stable keys that ran no callable";
  EXPECT_EQ(counts.doubleRuns.load(), 0);
  EXPECT_EQ(counts.wrongArguments.load(), 0) << "callables that got another firer's argument";
  EXPECT_EQ(counts.wrongObjects.load(), 0);
  EXPECT_EQ(counts.wrongExceptions.load(), 0)
      << "a callable's exception lost or out of another thread";
  EXPECT_EQ(counts.stableRuns.load(), counts.stableSent.load());
  EXPECT_EQ(counts.churnRuns.load(), counts.churnArrived.load())
      << "churned runs counted on both sides";
  EXPECT_EQ(counts.nestedRuns.load(), counts.nestedSent.load());
  EXPECT_EQ(counts.scratchRuns.load(), counts.scratchSent.load());
  EXPECT_GT(counts.churnArrived.load(), 0)
      << "the churned keys were never hit: the test checked less";
  EXPECT_EQ(quarn_debug_live_object_count(), baseline + counts.callbacksMade.load())
      << "live core objects: the baseline plus one per callback object";

  std::int64_t const invocations =
      counts.stableSent + counts.churnSent + counts.nestedSent + counts.scratchSent;
  std::cout << "figures: stress " << kFirers
            << " firing threads + 1 churning thread: " << invocations << " invocations ("
            << counts.stableSent.load() << " on stable keys, all run; " << counts.churnSent.load()
            << " on churned keys, " << counts.churnArrived.load() << " run), "
            << counts.churnOperations.load() << " churn operations, " << counts.clonesMade.load()
            << " clones, " << counts.callbacksMade.load() << " callback objects\n";
}

// The first callback objects of the process are made on many threads at once (in a process
// of its own, the first use of the callback table races), and every thread keeps registering
// while the others look up: the table grows under concurrent lookups.
TEST(CallbackStress, RegistrationsOnManyThreadsAtOnceAreEachRunExactlyOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = kRounds / 4;
  std::int64_t const baseline = quarn_debug_live_object_count();
  std::atomic<std::int64_t> runs{0}, wrong{0};
  withinTimeLimit("registration stress", [&] {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto const map = VarMap::create();
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
          std::string const key = "k" + std::to_string(i % 16);
          std::int64_t const expected = static_cast<std::int64_t>(t) * kPerThread + i;
          map->set(key, [&, expected](std::int64_t value) {
            if (value != expected) ++wrong;
            ++runs;
          });
          map->invokeNamedCallback(key, expected);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(runs.load(), std::int64_t{kThreads} * kPerThread);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(quarn_debug_live_object_count(), baseline + std::int64_t{kThreads} * kPerThread);
  std::cout << "figures: registration stress " << kThreads
            << " threads: " << std::int64_t{kThreads} * kPerThread
            << " callback objects made and run once each\n";
}

}  // namespace
