// SPDX-License-Identifier: MIT
// Routing the library's warnings and fatal errors through an application's handler.

#include <QuarnCore/Diagnostics.hpp>
#include <QuarnCore/Lifecycle.hpp>
#include <QuarnCore/SwiftCallback.hpp>
#include <QuarnCore/VarMap.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using quarn::Any;
using quarn::DiagnosticHandler;
using quarn::Severity;
using quarn::VarMap;
using testing::HasSubstr;
using testing::Not;

namespace {

// Both texts stand without a newline, as a handler receives them. On stdout the default adds one,
// which is why the tests append "\n" only when they compare captured output.
constexpr const char* kWithoutArgument = "Warning: SwiftCallback1 invoked without argument";
constexpr const char* kIntGivenDouble = "Warning: callable taking int64 was given double; not run";

struct Line {
  Severity severity;
  std::string text;
  // Lets whole vectors of lines be compared, so an extra, missing or reordered line fails a test
  // as well as a wrong text.
  bool operator==(const Line&) const = default;
};

// What a recording handler received, from any thread.
struct Record {
  std::mutex lock;
  std::vector<Line> lines;

  // The returned handler keeps a pointer to this Record, so the Record must outlive every warning
  // raised while that handler is set. The lock covers only the writing; tests read `lines`
  // directly once the raising is done.
  DiagnosticHandler handler() {
    return [this](Severity severity, std::string_view text) {
      const std::lock_guard guard(lock);
      lines.push_back({severity, std::string(text)});
    };
  }
};

// A map with a callable of each kind that warns, and a way to raise each warning.
struct Warnings {
  std::shared_ptr<VarMap> map = VarMap::create();
  Warnings() {
    map->set("one", [](Any) {});
    map->set("int64", [](std::int64_t) {});
  }
  void withoutArgument() const { map->invokeNamedCallback("one"); }
  // 1.5 is encoded as a double, which a callable taking int64 does not accept, so the binding
  // warns instead of running it.
  void intGivenDouble() const { map->invokeNamedCallback("int64", 1.5); }
};

// Writes what it receives to stderr, marked, so that a death test can find it.
void toStderr(Severity severity, std::string_view line) {
  // The precision argument is needed because a string_view need not end in NUL. The closing
  // bracket marks where the line ends, so a test can tell handled output from the default line,
  // which is followed directly by a newline.
  std::fprintf(stderr, "handled %s <%.*s>\n", severity == Severity::fatal ? "fatal" : "warning",
               static_cast<int>(line.size()), line.data());
}

// Every test leaves the default in place.
class Diagnostics : public testing::Test {
protected:
  // The handler is shared by the whole process, so it is cleared before and after each test. A
  // handler left behind could refer to locals of a test that has already ended.
  Diagnostics() { quarn::setDiagnosticHandler({}); }
  ~Diagnostics() override { quarn::setDiagnosticHandler({}); }
  Warnings warnings;
};

TEST_F(Diagnostics, EachWarningReachesTheHandlerAsItsLineAndNotStdout) {
  struct Case {
    // A member function pointer, so that each row can be raised on the fixture's own Warnings
    // object.
    void (Warnings::*raise)() const;
    const char* line;
  };
  const Case cases[] = {
      {&Warnings::withoutArgument, kWithoutArgument},
      {&Warnings::intGivenDouble, kIntGivenDouble},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Record record;
    quarn::setDiagnosticHandler(record.handler());
    testing::internal::CaptureStdout();
    (warnings.*c.raise)();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(record.lines, (std::vector<Line>{{Severity::warning, c.line}}));
  }
}

TEST_F(Diagnostics, TheHandlerRunsOnTheThreadThatRaised) {
  // Needs no lock: the thread writes both ids before it ends, and join() makes them visible here.
  std::thread::id seen;
  quarn::setDiagnosticHandler(
      [&seen](Severity, std::string_view) { seen = std::this_thread::get_id(); });
  std::thread::id raiser;
  std::thread([&] {
    raiser = std::this_thread::get_id();
    warnings.withoutArgument();
  }).join();
  // A default id stands for no thread. Without this check, two ids that were never set would
  // compare equal and the test would pass.
  EXPECT_NE(raiser, std::thread::id());
  EXPECT_EQ(seen, raiser);
}

TEST_F(Diagnostics, AWarningHandlerThatThrowsLeavesTheCallNormalAndTheLineOnStdout) {
  int calls = 0;
  quarn::setDiagnosticHandler([&calls](Severity, std::string_view) {
    ++calls;
    throw std::runtime_error("the log is full");
  });
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(warnings.withoutArgument());
  EXPECT_NO_THROW(warnings.intGivenDouble());
  // Each throw sends its line to stdout instead, so both lines appear, in the order they were
  // raised.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kWithoutArgument) + "\n" + kIntGivenDouble + "\n");
  EXPECT_EQ(calls, 2);  // still set after throwing
}

TEST_F(Diagnostics, AWarningRaisedInsideTheHandlerGoesToStdout) {
  Record record;
  quarn::setDiagnosticHandler([&](Severity severity, std::string_view line) {
    record.lines.push_back({severity, std::string(line)});
    // Raised while the handler is still running. If it were handed to the same handler, the two
    // would call each other without end; the single recorded line shows that it was not.
    warnings.withoutArgument();
  });
  testing::internal::CaptureStdout();
  warnings.intGivenDouble();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kWithoutArgument) + "\n");
  EXPECT_EQ(record.lines, (std::vector<Line>{{Severity::warning, kIntGivenDouble}}));
}

TEST_F(Diagnostics, ReplacingReturnsThePreviousHandlerAndEmptyRestoresTheDefault) {
  Record first;
  Record second;
  // The default is reported as an empty function, which converts to false.
  EXPECT_FALSE(quarn::setDiagnosticHandler(first.handler()));  // the default was set
  DiagnosticHandler previous = quarn::setDiagnosticHandler(second.handler());
  ASSERT_TRUE(previous);
  // Called directly, not through the library, to show that the returned function is still the one
  // bound to `first`.
  previous(Severity::warning, "called through the returned handler");
  EXPECT_EQ(first.lines,
            (std::vector<Line>{{Severity::warning, "called through the returned handler"}}));

  first.lines.clear();
  DiagnosticHandler replaced = quarn::setDiagnosticHandler(std::move(previous));  // back again
  ASSERT_TRUE(replaced);
  testing::internal::CaptureStdout();
  warnings.withoutArgument();
  // Removing the handler between the two warnings splits them: the first goes to `first`, the
  // second to stdout. The captured text must therefore hold only the second.
  EXPECT_TRUE(quarn::setDiagnosticHandler({}));
  warnings.intGivenDouble();  // the default again
  EXPECT_FALSE(quarn::setDiagnosticHandler({}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kIntGivenDouble) + "\n");
  EXPECT_EQ(first.lines, (std::vector<Line>{{Severity::warning, kWithoutArgument}}));
  EXPECT_TRUE(second.lines.empty());
}

// Threads keep raising while the handler is replaced under them; each handler reads state
// of its own during the call, which must still be alive however late the call returns.
TEST_F(Diagnostics, ReplacingWhileOtherThreadsAreInsideTheHandlerIsSafe) {
  constexpr int kThreads = 4;
  constexpr int kWarningsEach = 300;
  constexpr int kReplacements = 300;
  std::atomic<int> received{0};
  auto makeHandler = [&received](int generation) -> DiagnosticHandler {
    // Shared by the copies of one handler and freed with the last of them. All 64 elements hold
    // the generation number, so first and last differ only if the memory was disturbed while a
    // call was still reading it.
    auto state = std::make_shared<std::vector<int>>(64, generation);
    return [&received, state](Severity, std::string_view line) {
      // Gives the replacing thread a chance to drop this handler while the call is still inside
      // it.
      std::this_thread::yield();
      if (line == kWithoutArgument && state->back() == state->front()) {
        received.fetch_add(1, std::memory_order_relaxed);
      }
    };
  };
  // Set before any thread starts; otherwise an early warning would find the default and end up in
  // the captured stdout.
  quarn::setDiagnosticHandler(makeHandler(0));
  testing::internal::CaptureStdout();
  std::vector<std::thread> raisers;
  for (int t = 0; t < kThreads; ++t) {
    raisers.emplace_back([this] {
      for (int i = 0; i < kWarningsEach; ++i) warnings.withoutArgument();
    });
  }
  for (int generation = 1; generation <= kReplacements; ++generation) {
    quarn::setDiagnosticHandler(makeHandler(generation));  // the previous one dropped here
  }
  for (std::thread& raiser : raisers) raiser.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // 4 * 300 = 1200: each warning counts once, whichever generation received it. One lost during a
  // replacement would make the total too small.
  EXPECT_EQ(received.load(), kThreads * kWarningsEach);
}

using DiagnosticsDeathTest = Diagnostics;

TEST_F(DiagnosticsDeathTest, AFatalErrorReachesTheHandlerAndStillAborts) {
  struct Fatal {
    std::function<void(VarMap&)> raise;
    const char* line;
  };
  const Fatal fatals[] = {
      {[](VarMap& map) { map.set("k", Any(42)); },
       "QuarnCore fatal error: Cannot encode type int - not a supported primitive or QuarnObject"},
      {[](VarMap& map) {
         // Stores a callable for two arguments and fires it with one, which is fatal, whereas a
         // callable for one argument fired with none only warns.
         map.set("two", [](Any, Any) {});
         map.invokeNamedCallback("two", std::int64_t{1});
       },
       "QuarnCore fatal error: SwiftCallback2 requires invoke2arg, not invoke"},
  };
  struct Handler {
    const char* name;
    bool throws;
  };
  const Handler handlers[] = {{"returns", false}, {"throws", true}};
  // Two errors with two kinds of handler make four child processes, and each must die by SIGABRT
  // whether the handler returns or throws.
  for (const Fatal& fatal : fatals) {
    for (const Handler& handler : handlers) {
      SCOPED_TRACE(std::string(fatal.line) + ", handler " + handler.name);
      const std::string handled = std::string("handled fatal <") + fatal.line + ">\n";
      // Cannot match inside the handled output, where ">" stands between the text and the newline.
      // That is what lets one stderr text show whether the default line was printed as well.
      const std::string byDefault = std::string(fatal.line) + "\n";
      // The default line appears only when the handler did not take it.
      const testing::Matcher<const std::string&> byDefaultToo =
          handler.throws ? testing::Matcher<const std::string&>(HasSubstr(byDefault))
                         : testing::Matcher<const std::string&>(Not(HasSubstr(byDefault)));
      // Runs in a child process. If the fatal error came back to its caller, the child would exit
      // with 0 and the signal check would fail.
      EXPECT_EXIT(
          {
            quarn::setDiagnosticHandler([throws = handler.throws](Severity s, std::string_view l) {
              // Printed before the throw, so the handled line is expected from both kinds of
              // handler.
              toStderr(s, l);
              if (throws) throw std::runtime_error("not now");
            });
            fatal.raise(*warnings.map);
            std::fputs("returned to the caller\n", stderr);
            std::exit(0);
          },
          testing::KilledBySignal(SIGABRT), testing::AllOf(HasSubstr(handled), byDefaultToo));
    }
  }
}

TEST_F(DiagnosticsDeathTest, AFatalErrorInsideTheHandlerGoesToStderrAndAborts) {
  // The expected text joins the marker and the default line, so the second error must go straight
  // to stderr without entering the handler again.
  EXPECT_EXIT(
      {
        quarn::setDiagnosticHandler([this](Severity, std::string_view) {
          std::fputs("inside the handler\n", stderr);
          warnings.map->set("k", Any(42));
        });
        warnings.withoutArgument();
        std::exit(0);
      },
      testing::KilledBySignal(SIGABRT),
      HasSubstr("inside the handler\nQuarnCore fatal error: Cannot encode type int"));
}

// A second initialize() warns; the first may only be made once per process, on the main
// thread, so this runs in a child.
TEST_F(DiagnosticsDeathTest, TheSecondInitializeWarnsThroughTheHandler) {
  // Exit code 0 matters as well as the text: the second initialize() has to return normally after
  // its warning.
  EXPECT_EXIT(
      {
        quarn::setDiagnosticHandler(toStderr);
        quarn::initialize();
        quarn::initialize();
        quarn::exit();
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      HasSubstr("handled warning <Warning: initialize() called multiple times>\n"));
}

struct WarnWhenDestroyed {
  bool armed = false;
  // Builds its own Warnings here instead of using a fixture that may be gone, so storing a
  // callable is also tried this late.
  ~WarnWhenDestroyed() {
    if (armed) Warnings().withoutArgument();
  }
};

TEST_F(DiagnosticsDeathTest, AWarningFromTeardownReachesTheHandler) {
  struct Where {
    const char* name;
    void (*run)();
  };
  const Where wheres[] = {
      {"an atexit handler", [] { std::atexit([] { Warnings().withoutArgument(); }); }},
      {"a static destructor",
       [] {
         // Constructed only when the child runs this lambda, and destroyed inside std::exit,
         // before statics that were constructed earlier.
         static WarnWhenDestroyed late;
         late.armed = true;
       }},
      {"a thread_local destructor",
       [] {
         std::thread([] {
           // Destroyed as the thread ends, before join() returns, so this warning comes while the
           // process is still running normally.
           thread_local WarnWhenDestroyed late;
           late.armed = true;
         }).join();
       }},
  };
  for (const Where& where : wheres) {
    SCOPED_TRACE(where.name);
    // std::exit runs atexit handlers and static destructors, so the first two cases warn inside
    // that call. A plain function serves as the handler because it has no state that teardown
    // could destroy first.
    EXPECT_EXIT(
        {
          quarn::setDiagnosticHandler(toStderr);
          where.run();
          std::exit(0);
        },
        testing::ExitedWithCode(0), HasSubstr(std::string("handled warning <") + kWithoutArgument));
  }
}

}  // namespace
