// SPDX-License-Identifier: MIT
// A library's one thread-exit service, shared in shape by the binding and our core (each
// instantiates its own, with its own records, and neither sees the other's).
//
// Each per-thread record keeps its own trivially destructible thread_local state, with a
// RecordState its fast paths read, and gives the service two steps: what it takes on the
// thread's first use of it (first_use(), off its fast path) and what it gives back at exit.
// Only the service changes a RecordState, so every record goes through the same states in the
// same way. The exit steps run in the order of the library's step table, from the destructor
// of one pthread key:
// unlike a thread_local destructor, that also runs for a thread whose first use of the
// library comes from a thread_local or a pthread key destructor (glibc runs the key
// destructors after the thread_local ones, and runs them again for keys set meanwhile). A
// record used after the exit steps began, or whose enrollment failed, goes straight to
// Exited and takes its shared path, which needs no exit work: nothing of the thread is left.
//
// Key destructors run in rounds, at most PTHREAD_DESTRUCTOR_ITERATIONS of them (4 with
// glibc): in each round every key that holds a value, in the order of the keys' numbers, a
// value being read when its key's turn comes; a key set during the last round after its turn
// is never seen again. So the service's key is the highest-numbered one the process can
// have: set by a first use from any other key's destructor, in any round the last included,
// its turn is still to come in that same round, and the steps run before the thread ends.
// pthread_key_create hands out the lowest free number, so make_key() takes every free number
// for an instant, keeps the highest and gives the rest back (see there).
//
// exit() runs no key destructors: the main thread's steps run from an atexit handler instead,
// registered on its first enrollment (handlers registered later run before it, and whatever
// they use of the library after it takes the shared paths).
#pragma once

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <utility>

namespace quarn::internal {

// Every per-thread record's life: Unused until the thread's first use, Active once enrolled
// and its first-use step done, Exited once its exit step has run or could not be arranged. A
// thread never leaves Exited.
enum class ThreadState : std::uint8_t { Unused, Active, Exited };

// A record's state on one thread: read by the record, changed by the service alone.
class RecordState {
public:
  bool unused() const noexcept { return value_ == ThreadState::Unused; }
  bool active() const noexcept { return value_ == ThreadState::Active; }
  bool exited() const noexcept { return value_ == ThreadState::Exited; }

private:
  template <const auto&>
  friend class ThreadExitService;
  ThreadState value_ = ThreadState::Unused;
};

// A record's exit step: gives back what its first use took. Runs only for a record that was
// Active, and once it reads Exited, so that what the step frees takes the shared paths.
using ExitStep = void (*)() noexcept;

// Steps: a constant array of ExitStep, indexed by record (at most 8).
template <const auto& Steps>
class ThreadExitService {
  static_assert(std::size(Steps) <= 8, "one bit per record");

public:
  // Makes the key; called from the library's constructor, so that it is made before the
  // program's own keys (first_use() makes it too, for a use that comes earlier still).
  static void prepare() noexcept { pthread_once(&key_once, make_key); }

  // The calling thread's first use of `record` (the library's enumerator of its index in
  // Steps), whose state is `state`: arranges for the record's exit step, then runs `take`
  // (the record's first-use step: false when it could take nothing, and a later use tries
  // again). The record is then Active; Exited when the exit step cannot be arranged (the
  // thread's exit steps have begun, or the system refused the key); still Unused when `take`
  // failed. Whether it is Active.
  template <class Record, class Take>
  static bool first_use(Record record, RecordState& state, Take&& take) noexcept {
    static_assert(std::is_enum_v<Record>);
    if (state.unused()) {
      if (!enroll(static_cast<std::size_t>(record), state)) {
        state.value_ = ThreadState::Exited;
      } else if (take()) {
        state.value_ = ThreadState::Active;
      }
    }
    return state.active();
  }

private:
  struct Records {
    RecordState* states[8] = {};  // each enrolled record's state on this thread
    std::uint8_t enrolled = 0;    // one bit per record whose step is due
    bool armed = false;           // the key holds a value, so its destructor will run
    bool exiting = false;         // the steps have begun: nothing enrolls any more
  };
  static_assert(std::is_trivially_destructible_v<Records>);

  // Once per thread and record: out of line, off the records' slow paths.
  [[gnu::noinline, gnu::cold]] static bool enroll(std::size_t record, RecordState& state) noexcept {
    Records& mine = records;
    if (mine.exiting) return false;
    pthread_once(&key_once, make_key);
    if (!key_made) return false;
    if (!mine.armed) {
      // Any non-null value: the destructor reads the thread's own records.
      if (pthread_setspecific(key, &mine) != 0) return false;
      mine.armed = true;
      // Relaxed: only the main thread tests it, once in each process.
      if (gettid() == getpid() &&
          !main_steps_registered.exchange(true, std::memory_order_relaxed)) {
        // The thread that calls exit() runs them: the main thread, as a rule.
        std::atexit([] { run_steps(nullptr); });
      }
    }
    mine.states[record] = &state;
    mine.enrolled = static_cast<std::uint8_t>(mine.enrolled | (1u << record));
    return true;
  }

  static void run_steps(void*) noexcept {
    Records& mine = records;
    mine.armed = false;
    mine.exiting = true;
    // A step may use another record, which is enrolled already or goes to its shared path.
    const std::uint8_t due = mine.enrolled;
    mine.enrolled = 0;
    for (std::size_t r = 0; r < std::size(Steps); ++r) {
      if ((due & (1u << r)) == 0) continue;
      RecordState& state = *mine.states[r];
      const bool took = state.active();  // else its first-use step took nothing
      state.value_ = ThreadState::Exited;
      if (took) Steps[r]();
    }
  }

  // Takes keys until none is left (or the highest number is had), keeps the highest and
  // gives the others back at once: run once per process, from the library's constructor
  // (prepare()), before any thread of the program can have made a key above it. While every
  // number is taken (from the last one taken to the first given back)
  // another thread's pthread_key_create would fail; at load time no other thread makes keys.
  static void make_key() noexcept {
    pthread_key_t highest;
    if (pthread_key_create(&highest, run_steps) != 0) return;
    pthread_key_t spare[PTHREAD_KEYS_MAX];
    std::size_t spares = 0;
    while (static_cast<std::size_t>(highest) + 1 < PTHREAD_KEYS_MAX && spares < std::size(spare)) {
      pthread_key_t next;
      if (pthread_key_create(&next, run_steps) != 0) break;  // every number is taken
      if (next > highest) std::swap(next, highest);
      spare[spares++] = next;
    }
    for (std::size_t i = 0; i < spares; ++i) pthread_key_delete(spare[i]);
    key = highest;
    key_made = true;
  }

  [[gnu::tls_model("initial-exec")]] static inline thread_local constinit Records records;
  static inline pthread_key_t key;
  static inline bool key_made = false;
  static inline pthread_once_t key_once = PTHREAD_ONCE_INIT;
  static inline std::atomic<bool> main_steps_registered{false};
};

}  // namespace quarn::internal
