#include <QuarnCore/Task.hpp>

#include "Diagnostics.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace quarn::detail {
namespace {

thread_local bool isExecutorThread = false;

// The process-wide pool. Created on first use and never destroyed: its threads are detached
// and may still be waiting on its members while the process exits, so no destructor may run.
class Executor {
public:
  static Executor& shared() {
    static Executor* const instance = new Executor();
    return *instance;
  }

  void post(std::coroutine_handle<> coroutine) {
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(coroutine);
    }
    readyChanged_.notify_one();
  }

  void postAt(std::chrono::steady_clock::time_point deadline, std::coroutine_handle<> coroutine) {
    std::lock_guard lock(mutex_);
    if (!timerThreadStarted_) {
      startThread([this] { runTimers(); });
      timerThreadStarted_ = true;
    }
    timers_.emplace(deadline, coroutine);
    timersChanged_.notify_one();
  }

private:
  Executor() {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    unsigned started = 0;
    for (unsigned i = 0; i < threads; ++i) {
      try {
        startThread([this] { runWorker(); });
        ++started;
      } catch (const std::system_error&) {
        break;  // run with the threads the system gave
      }
    }
    if (started == 0) {
      fatalError("the task executor could not start a thread");
    }
  }

  template <class Body>
  static void startThread(Body body) {
    std::thread(std::move(body)).detach();
  }

  [[noreturn]] void runWorker() {
    isExecutorThread = true;
    for (;;) {
      std::coroutine_handle<> next;
      {
        std::unique_lock lock(mutex_);
        readyChanged_.wait(lock, [this] { return !ready_.empty(); });
        next = ready_.front();
        ready_.pop_front();
      }
      next.resume();
    }
  }

  // Moves each sleeping coroutine to the ready queue once its deadline has passed.
  [[noreturn]] void runTimers() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (timers_.empty()) {
        timersChanged_.wait(lock);
        continue;
      }
      const auto first = timers_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        timersChanged_.wait_until(lock, first->first);
        continue;
      }
      ready_.push_back(first->second);
      timers_.erase(first);
      readyChanged_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable readyChanged_;
  std::condition_variable timersChanged_;
  // Guarded by mutex_:
  std::deque<std::coroutine_handle<>> ready_;
  std::multimap<std::chrono::steady_clock::time_point, std::coroutine_handle<>> timers_;
  bool timerThreadStarted_ = false;
};

}  // namespace

void executorPost(std::coroutine_handle<> coroutine) { Executor::shared().post(coroutine); }

void executorPostAt(std::chrono::steady_clock::time_point deadline,
                    std::coroutine_handle<> coroutine) {
  Executor::shared().postAt(deadline, coroutine);
}

bool onExecutorThread() noexcept { return isExecutorThread; }

}  // namespace quarn::detail
