/*
 * Gathers tasks under a mutex and runs them in batches from a single GLib idle callback.
 */
#include "main_queue.hpp"

#include <glib.h>

namespace tessarine::shell {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

void MainQueue::run_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  post(std::move(task));
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* self_pointer) {
  auto* self = static_cast<MainQueue*>(self_pointer);
  std::deque<std::function<void()>> batch;
  {
    // Tasks run after the lock is released, so one may itself call post(); the cleared flag makes
    // that schedule another drain.
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
    self->drain_scheduled_ = false;
  }
  for (auto& task : batch)
    task();
  return G_SOURCE_REMOVE;
}

}  // namespace tessarine::shell
