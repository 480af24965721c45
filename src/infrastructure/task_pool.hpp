// Where work runs: an elastic pool for asynchronous commands and blocking work, and the
// interface through which worker threads reach the main (GTK) thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessarine::infrastructure {

// Runs each submitted task on an idle worker, starting a new worker when none is idle, so a
// task that blocks for minutes never starves the others. Idle workers beyond `keep_idle`
// exit after a short wait. Safe from any thread. The destructor waits for running tasks.
class TaskPool {
 public:
  explicit TaskPool(std::size_t keep_idle = 4);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Throws std::system_error, leaving nothing queued, when a needed worker cannot be started.
  void spawn(std::function<void()> task);
  // The pool used by the running program (created on first use, lives until exit).
  static TaskPool& shared();

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t keep_idle_;
  std::size_t idle_ = 0;
  std::size_t workers_ = 0;
  bool stopping_ = false;
};

// Order-preserving queue onto the main thread. The shell drains it on the GTK main context;
// tests use an implementation that runs tasks inline or on demand.
class MainThreadDispatcher {
 public:
  virtual ~MainThreadDispatcher() = default;
  // Runs `task` on the main thread; inline when called on the main thread.
  virtual void run_on_main(std::function<void()> task) = 0;
};

}  // namespace tessarine::infrastructure
