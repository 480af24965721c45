#include "infrastructure/task_pool.hpp"

#include <chrono>

namespace tessarine::infrastructure {

TaskPool::TaskPool(std::size_t keep_idle) : keep_idle_(keep_idle) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_done_.wait(lock, [&] { return workers_ == 0; });
}

TaskPool& TaskPool::shared() {
  // Never destroyed: tasks may still run while the process exits.
  static auto* pool = new TaskPool();
  return *pool;
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    wake_.notify_one();
    return;
  }
  // All or nothing: a task whose worker cannot be started is not left in the queue, where it
  // would run later against a caller that has long given up on it.
  try {
    std::thread([this] { worker_loop(); }).detach();
  } catch (...) {
    queue_.pop_back();
    throw;
  }
  ++workers_;
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // destroy captures outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) {
      break;
    }
    ++idle_;
    bool woken = wake_.wait_for(lock, std::chrono::seconds(10),
                                [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken && idle_ >= keep_idle_) {
      break;  // surplus idle worker
    }
  }
  --workers_;
  if (workers_ == 0) {
    all_done_.notify_all();
  }
}

}  // namespace tessarine::infrastructure
