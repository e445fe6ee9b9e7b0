// SPDX-License-Identifier: MIT
#pragma once

// Every allocation of one scenario failing in turn. A scenario sets up what it needs, runs
// one operation armed to fail its nth allocation (Probe::armed), and checks what came of
// it. Each n runs in a child process of its own, n = 1, 2, ... until a run reaches no
// failure: a fatal error, a crash, a leak at exit (LeakSanitizer) or a hang then ends only
// that child, and the parent tells them apart.

#include "AllocFail.hpp"

#include <quarn_core.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::allocfail {

// What one failure point came to.
enum class Outcome {
  Absorbed,  // the operation did what it was asked all the same
  Reported,  // a core function gave its neutral result with its last error set
  Thrown,    // the binding threw std::bad_alloc, nothing changed
};

class Probe {
public:
  explicit Probe(std::int64_t nth) noexcept : nth_(nth) {}

  // Runs `op` with the point's allocation set to fail; failed() says whether it was reached.
  template <class Op>
  void armed(Op&& op) {
    quarn_allocfail_arm(nth_);
    struct Disarm {
      Probe& probe;
      ~Disarm() { probe.failed_ = quarn_allocfail_disarm() != 0; }
    } const disarm{*this};
    op();
  }
  bool failed() const noexcept { return failed_; }

  void outcome(Outcome outcome) noexcept;
  // The first fault is the one reported.
  void fault(std::string_view what);
  void check(bool holds, std::string_view what) {
    if (!holds) fault(what);
  }

  std::string result() const;

private:
  std::int64_t nth_;
  bool failed_ = false;
  bool decided_ = false;
  Outcome outcome_ = Outcome::Absorbed;
  std::string fault_;
};

struct Tally {
  std::int64_t points = 0;  // runs that reached their failure
  std::int64_t absorbed = 0;
  std::int64_t reported = 0;
  std::int64_t thrown = 0;
  std::int64_t fatal = 0;  // the binding's fatal error, with the message it documents
  std::vector<std::string> faults;

  std::string summary() const;
};

// Runs the scenario for n = 1, 2, ... until a run makes no failure.
Tally sweep(const std::function<void(Probe&)>& scenario);

// The same for a program armed through its environment (QUARN_ALLOC_FAIL_AT=n), which
// reports whether its run reached the failure on its standard error at exit.
Tally sweepProgram(const std::string& path);

// The calling thread's last error, marked first so that a call that sets it can be told.
class LastError {
public:
  LastError() noexcept;  // sets a text no operation under test sets
  // Whether the last error was set since, to "<function>: out of memory".
  bool outOfMemory(std::string_view function) const;
};

// One "figures:" line of a scenario's tally, which CI collects.
void record(std::string_view scenario, const Tally& tally);

}  // namespace quarn::allocfail
