// The one FIFO queue through which other threads reach the GTK main thread. Tasks run on the
// default main context in the order they were queued; a call made on the main thread runs
// inline. Safe from any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "infrastructure/task_pool.hpp"

namespace tessarine::shell {

class MainQueue final : public infrastructure::MainThreadDispatcher {
 public:
  // Must be constructed on the main thread.
  MainQueue();
  void run_on_main(std::function<void()> task) override;
  // Queues `task` even when called on the main thread (runs after the current work).
  void post(std::function<void()> task);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  static int drain(void* self);

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_scheduled_ = false;
};

}  // namespace tessarine::shell
