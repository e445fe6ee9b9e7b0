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

TEST(CallbackStress, FiringWhileStoringRemovingCloningAndDroppingCountsEveryInvocationExactly) {
  constexpr int kFirers = 6;
  constexpr int kStableKeys = 8;
  constexpr int kChurnKeys = 6;

  std::int64_t const baseline = quarn_debug_live_object_count();
  // Callee side: counted by the callables. Caller side: counted by the firers.
  std::atomic<std::int64_t> stableRuns{0}, churnRuns{0}, nestedRuns{0}, scratchRuns{0};
  std::atomic<std::int64_t> stableSent{0}, churnSent{0}, churnArrived{0}, nestedSent{0},
      scratchSent{0};
  std::atomic<std::int64_t> lostStable{0}, doubleRuns{0}, wrongArguments{0}, wrongObjects{0},
      wrongExceptions{0};
  std::atomic<std::int64_t> callbacksMade{0}, churnOperations{0}, clonesMade{0};

  withinTimeLimit("callback stress", [&] {
    auto const shared = VarMap::create();
    auto const churnOnly = VarMap::create();  // churned keys only, so it may be cleared
    // Passed with every two-argument call: each firing thread decodes it into a wrapper of
    // its own through the registry, and drops that wrapper there.
    auto const vector = quarn::vec3::create(4.0f, 5.0f, 6.0f);
    std::int64_t const vectorUses = vector->useCount();

    auto const stableCallable = [&](Any argument) {
      arrive(argument);
      stableRuns.fetch_add(1, std::memory_order_relaxed);
    };
    for (int i = 0; i < kStableKeys; ++i) {
      shared->set(stableKey(i), stableCallable);
      ++callbacksMade;
    }
    // Throws the firer's sequence number: it must come out of that firer's invocation.
    shared->set("throws", [&](std::int64_t sequence) {
      ++firing.arrivals;
      stableRuns.fetch_add(1, std::memory_order_relaxed);
      throw sequence;
    });
    ++callbacksMade;

    // Each firer's own map holds a stable two-argument callable. Every 64th run it stores a
    // callable into another map and fires it while it is itself still running: a
    // registration and a nested invocation under way on the same thread.
    std::vector<std::shared_ptr<VarMap>> own(kFirers), nested(kFirers);
    for (int t = 0; t < kFirers; ++t) {
      own[t] = VarMap::create();
      nested[t] = VarMap::create();
      own[t]->set("stable", [&, inner = nested[t].get()](Any argument, Any object) {
        arrive(argument);
        stableRuns.fetch_add(1, std::memory_order_relaxed);
        auto const* wrapper = std::any_cast<std::shared_ptr<quarn::QuarnObject>>(&object);
        if (wrapper == nullptr || std::dynamic_pointer_cast<quarn::vec3>(*wrapper) == nullptr ||
            (*wrapper)->cppHandle() != vector->cppHandle()) {
          ++wrongObjects;
        }
        if (firing.sequence % 64 == 0) {
          inner->set("inner", [&] { nestedRuns.fetch_add(1, std::memory_order_relaxed); });
          ++callbacksMade;
          inner->invokeNamedCallback("inner");
          ++nestedSent;
        }
        if (firing.sequence % 512 == 0) {
          // Waits for another thread that registers and fires a callable: a lock held while
          // callables run would deadlock here (and the time limit would catch it).
          std::thread([&] {
            auto const elsewhere = VarMap::create();
            elsewhere->set("there", [&] { nestedRuns.fetch_add(1, std::memory_order_relaxed); });
            ++callbacksMade;
            elsewhere->invokeNamedCallback("there");
            ++nestedSent;
          }).join();
        }
      });
      ++callbacksMade;
    }

    // The latest clone of the shared map. Firers fire on it while the churn thread replaces
    // it, so its last reference, and the core map with it, goes on whichever thread.
    std::mutex cloneMutex;  // guards the pointer only; never held during a call
    std::shared_ptr<VarMap> clone = shared->clone();
    auto const currentClone = [&] {
      std::lock_guard lock(cloneMutex);
      return clone;
    };

    std::atomic<int> firersLeft{kFirers};
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirers; ++t) {
      threads.emplace_back([&, t] {
        std::int64_t sent = 0, churned = 0, arrived = 0;
        // A stable key's callable must run exactly once; a churned key's at most once.
        auto const fire = [&](const VarMap& map, const std::string& name, bool stable,
                              bool withObject) {
          std::int64_t const before = firing.arrivals;
          if (withObject) {
            map.invokeNamedCallback(name, firing.sequence, vector);
          } else {
            map.invokeNamedCallback(name, firing.sequence);
          }
          std::int64_t const runs = firing.arrivals - before;
          if (runs > 1) ++doubleRuns;
          if (stable) {
            ++sent;
            if (runs != 1) ++lostStable;
          } else {
            ++churned;
            arrived += runs;
          }
        };
        for (int round = 0; round < kRounds; ++round) {
          firing.sequence = static_cast<std::int64_t>(t) * kRounds + round;
          std::string const churn = churnKey(round % kChurnKeys);
          fire(*shared, stableKey(round % kStableKeys), true, false);
          fire(*own[t], "stable", true, true);
          fire(*shared, churn, false, false);
          fire(*own[t], churn, false, false);
          fire(*churnOnly, churn, false, false);
          if (round % 16 == 0) {
            std::int64_t const before = firing.arrivals;
            std::int64_t caught = -1;
            try {
              shared->invokeNamedCallback("throws", firing.sequence);
            } catch (std::int64_t thrown) {
              caught = thrown;
            }
            ++sent;
            if (caught != firing.sequence || firing.arrivals - before != 1) ++wrongExceptions;
          }
          if (round % 4 == 0) {
            std::shared_ptr<VarMap> const copy = currentClone();
            fire(*copy, stableKey((round / 4) % kStableKeys), true, false);
            fire(*copy, churn, false, false);
          }
        }
        stableSent += sent;
        churnSent += churned;
        churnArrived += arrived;
        wrongArguments += firing.wrongArguments;
        --firersLeft;
      });
    }

    // The churn thread changes churned keys of every map until the firers are done.
    threads.emplace_back([&] {
      std::mt19937 random(12345);
      auto const churnAny = [&](Any argument) {
        arrive(argument);
        churnRuns.fetch_add(1, std::memory_order_relaxed);
      };
      auto const churnInteger = [&](std::int64_t sequence) {
        arrive(Any(sequence));
        churnRuns.fetch_add(1, std::memory_order_relaxed);
      };
      auto const churnNothing = [&] {  // fired with an argument it ignores
        ++firing.arrivals;
        churnRuns.fetch_add(1, std::memory_order_relaxed);
      };
      auto const scratchCallable = [&](std::string) { ++scratchRuns; };
      std::int64_t operations = 0;
      while (firersLeft.load() > 0) {
        std::size_t const target = random() % (kFirers + 2);
        VarMap& map = target < kFirers ? *own[target] : target == kFirers ? *shared : *churnOnly;
        std::string const key = churnKey(static_cast<int>(random() % kChurnKeys));
        switch (random() % 11) {
          case 0:
            map.set(key, churnAny);
            ++callbacksMade;
            break;
          case 1:
            map.set(key, churnInteger);
            ++callbacksMade;
            break;
          case 2:
            map.set(key, churnNothing);
            ++callbacksMade;
            break;
          case 3: map.remove(key); break;
          case 4: map.set(key, std::int64_t{7}); break;        // not a callback: nothing runs
          case 5: map.set(key, quarn::vec3::create()); break;  // its wrapper dies right here
          case 6: churnOnly->clear(); break;
          case 7: {
            std::shared_ptr<VarMap> copy = shared->clone();
            ++clonesMade;
            std::lock_guard lock(cloneMutex);
            clone.swap(copy);  // the old clone goes here or on a firer, whichever is last
            break;
          }
          case 8: {
            // A clone, cleared and refilled, fired and dropped on this thread; or a map whose
            // callable drops the last reference to that very map while it runs.
            auto scratch = shared->clone();
            scratch->clear();
            if (random() % 2 == 0) {
              scratch->set(key, scratchCallable);
              scratch->invokeNamedCallback(key, "scratch");
            } else {
              scratch->set(key, [&scratch, &scratchRuns] {
                scratch.reset();
                ++scratchRuns;
              });
              VarMap* const raw = scratch.get();
              raw->invokeNamedCallback(key);
              if (scratch != nullptr) ++wrongObjects;
            }
            ++callbacksMade;
            ++scratchSent;
            break;
          }
          case 9: {
            // Every value of the shared map read into a wrapper and dropped.
            for (const auto& [name, value] : *shared) {
              if (name.starts_with("stable/") && !value.has_value()) ++wrongObjects;
            }
            break;
          }
          default: {
            // Made directly and dropped at once: it stays registered all the same.
            auto const dropped = quarn::SwiftCallback::create([] {});
            ++callbacksMade;
            break;
          }
        }
        ++operations;
      }
      churnOperations = operations;
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(vector->useCount(), vectorUses) << "decoded wrappers must give back every reference";
    clone.reset();
  });

  EXPECT_EQ(lostStable.load(), 0) << "invocations of stable keys that ran no callable";
  EXPECT_EQ(doubleRuns.load(), 0);
  EXPECT_EQ(wrongArguments.load(), 0) << "callables that got another firer's argument";
  EXPECT_EQ(wrongObjects.load(), 0);
  EXPECT_EQ(wrongExceptions.load(), 0) << "a callable's exception lost or out of another thread";
  EXPECT_EQ(stableRuns.load(), stableSent.load());
  EXPECT_EQ(churnRuns.load(), churnArrived.load()) << "churned runs counted on both sides";
  EXPECT_EQ(nestedRuns.load(), nestedSent.load());
  EXPECT_EQ(scratchRuns.load(), scratchSent.load());
  EXPECT_GT(churnArrived.load(), 0) << "the churned keys were never hit: the test checked less";
  EXPECT_EQ(quarn_debug_live_object_count(), baseline + callbacksMade.load())
      << "live core objects: the baseline plus one per callback object";

  std::int64_t const invocations = stableSent + churnSent + nestedSent + scratchSent;
  std::cout << "figures: stress " << kFirers
            << " firing threads + 1 churning thread: " << invocations << " invocations ("
            << stableSent.load() << " on stable keys, all run; " << churnSent.load()
            << " on churned keys, " << churnArrived.load() << " run), " << churnOperations.load()
            << " churn operations, " << clonesMade.load() << " clones, " << callbacksMade.load()
            << " callback objects\n";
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
