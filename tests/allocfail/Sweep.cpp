// SPDX-License-Identifier: MIT
#include "Sweep.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <thread>

namespace quarn::allocfail {
namespace {

// A child still running after this is counted as a hang and killed.
constexpr auto kChildBound = std::chrono::seconds(60);
// Ends the result of a run that reached no failure.
constexpr const char* kLastRun = "\n(no failure reached)";
// No scenario comes near it; a sweep that does has lost its end.
constexpr std::int64_t kMaxPoints = 100000;

std::string contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) != 0;)
    text.append(buffer, n);
  return text;
}

std::string tail(const std::string& text) {
  constexpr std::size_t kKept = 2000;
  return text.size() <= kKept ? text : "..." + text.substr(text.size() - kKept);
}

struct Child {
  int status = 0;
  bool hung = false;
  std::string result;  // the child's last line on the result file
  std::string errors;  // its standard error
};

// Runs `body` in a child whose standard error and result go to files of their own.
template <class Body>
Child runChild(Body&& body) {
  std::FILE* result = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  if (result == nullptr || errors == nullptr) {
    std::perror("tmpfile");
    std::abort();
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::abort();
  }
  if (pid == 0) {
    dup2(fileno(errors), STDERR_FILENO);
    body(result);
    std::fflush(result);
    std::exit(0);  // with the exit handlers: LeakSanitizer's among them
  }
  Child child;
  const auto deadline = std::chrono::steady_clock::now() + kChildBound;
  for (;;) {
    const pid_t done = waitpid(pid, &child.status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &child.status, 0);
      child.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  child.result = contents(result);
  child.errors = contents(errors);
  std::fclose(result);
  std::fclose(errors);
  return child;
}

// Files the child's end under the tally; false when the run reached no failure.
bool file(Tally& tally, std::int64_t n, const Child& child, const std::string& noFailure) {
  const std::string where = "point " + std::to_string(n) + ": ";
  if (child.hung) {
    tally.faults.push_back(where + "hang (killed after " + std::to_string(kChildBound.count()) +
                           " s)" + tail(child.errors));
    ++tally.points;
    return true;
  }
  if (WIFSIGNALED(child.status)) {
    ++tally.points;
    // A fatal error the binding documents for memory running out: a creating core call that
    // gave null, or an executor thread the system refused. Its one line, then abort().
    const bool documented =
        (child.errors.find("QuarnCore fatal error: quarn_") != std::string::npos &&
         child.errors.find(" returned no object") != std::string::npos) ||
        child.errors.find("QuarnCore fatal error: the task executor could not start a thread") !=
            std::string::npos;
    if (WTERMSIG(child.status) == SIGABRT && documented) {
      ++tally.fatal;
      return true;
    }
    tally.faults.push_back(where + "killed by signal " + std::to_string(WTERMSIG(child.status)) +
                           ":\n" + tail(child.errors));
    return true;
  }
  if (WEXITSTATUS(child.status) != 0) {
    ++tally.points;
    tally.faults.push_back(where + "exit status " + std::to_string(WEXITSTATUS(child.status)) +
                           ":\n" + tail(child.errors));
    return true;
  }
  if (child.result == noFailure) return false;
  ++tally.points;
  if (child.result == "absorbed") {
    ++tally.absorbed;
  } else if (child.result == "reported") {
    ++tally.reported;
  } else if (child.result == "thrown") {
    ++tally.thrown;
  } else {
    tally.faults.push_back(where + child.result + "\n" + tail(child.errors));
  }
  return true;
}

}  // namespace

void Probe::outcome(Outcome outcome) noexcept {
  if (decided_) return;
  decided_ = true;
  outcome_ = outcome;
}

void Probe::fault(std::string_view what) {
  if (fault_.empty()) fault_ = what;
}

std::string Probe::result() const {
  if (!fault_.empty()) return "fault: " + fault_;
  if (!failed_) return "none";
  if (!decided_) return "fault: the scenario did not say what came of the failure";
  switch (outcome_) {
    case Outcome::Absorbed: return "absorbed";
    case Outcome::Reported: return "reported";
    case Outcome::Thrown: return "thrown";
  }
  return "fault: no outcome";
}

std::string Tally::summary() const {
  return std::to_string(points) + " failure points: " + std::to_string(absorbed) + " absorbed, " +
         std::to_string(reported) + " reported by the core, " + std::to_string(thrown) +
         " std::bad_alloc, " + std::to_string(fatal) + " fatal errors, " +
         std::to_string(faults.size()) + " faults";
}

Tally sweep(const std::function<void(Probe&)>& scenario) {
  Tally tally;
  // QUARN_ALLOC_FAIL_POINT=n runs that point alone, for a debugger.
  if (const char* only = std::getenv("QUARN_ALLOC_FAIL_POINT")) {
    Probe probe(std::strtoll(only, nullptr, 10));
    scenario(probe);
    std::cout << "point " << only << ": " << probe.result() << '\n';
    return tally;
  }
  for (std::int64_t n = 1; n <= kMaxPoints; ++n) {
    const Child child = runChild([&](std::FILE* result) {
      Probe probe(n);
      try {
        scenario(probe);
      } catch (const std::exception& e) {
        probe.fault(std::string("an exception left the scenario: ") + e.what());
      } catch (...) {
        probe.fault("an exception left the scenario");
      }
      const std::string outcome = probe.result();
      std::fputs(outcome.c_str(), result);
      // A run that reached no failure is the sweep's last, whatever came of it.
      if (!probe.failed() && outcome != "none") std::fputs(kLastRun, result);
    });
    if (!file(tally, n, child, "none") || child.result.ends_with(kLastRun)) return tally;
  }
  tally.faults.push_back("no run without a failure in " + std::to_string(kMaxPoints) + " points");
  return tally;
}

Tally sweepProgram(const std::string& path) {
  Tally tally;
  for (std::int64_t n = 1; n <= kMaxPoints; ++n) {
    Child child = runChild([&](std::FILE*) {
      const std::string at = std::to_string(n);
      setenv("QUARN_ALLOC_FAIL_AT", at.c_str(), 1);
      // Its output with its errors: a diagnostic handler of its own may write a fatal error
      // there.
      dup2(STDERR_FILENO, STDOUT_FILENO);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      std::perror("execl");
      std::_Exit(121);
    });
    // std::bad_alloc that the program caught, saying so (its status 1), or the hook's line at
    // its exit.
    if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1 &&
        child.errors.find(": out of memory (std::bad_alloc)") != std::string::npos) {
      child.status = 0;
      child.result = "thrown";
      file(tally, n, child, "none");
      continue;
    }
    const bool reached = child.errors.find("failed: yes") != std::string::npos;
    const bool ended = child.errors.find("failed: no") != std::string::npos;
    child.result = ended ? "none" : reached ? "absorbed" : "fault: no allocfail line at exit";
    if (!file(tally, n, child, "none")) return tally;
  }
  tally.faults.push_back("no run without a failure in " + std::to_string(kMaxPoints) + " points");
  return tally;
}

LastError::LastError() noexcept { quarn_fvec3_get_x(nullptr); }

bool LastError::outOfMemory(std::string_view function) const {
  const char* text = quarn_get_last_error();
  if (text == nullptr) return false;
  const std::string_view seen(text);
  return seen.starts_with(function) && seen.ends_with(": out of memory");
}

void record(std::string_view scenario, const Tally& tally) {
  std::cout << "figures: allocfail " << scenario << " (pools "
            << (quarn_allocfail_pools_keep_no_block() != 0 ? "refill every block" : "keep blocks")
            << "): " << tally.summary() << '\n';
}

}  // namespace quarn::allocfail
