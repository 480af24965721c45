// A background spawner for tests that keeps the tasks instead of running them, so a test can
// see whether background work was started and run it when it chooses.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "services/request_support.hpp"

namespace tessarine::testing {

class CollectedTasks {
 public:
  services::BackgroundSpawner spawner() {
    return [state = state_](std::function<void()> task) {
      const std::lock_guard lock(state->mutex);
      state->tasks.push_back(std::move(task));
    };
  }

  std::size_t size() const {
    const std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
  }

  // Runs (and forgets) every task collected so far, on the calling thread.
  void run_all() {
    std::vector<std::function<void()>> taken;
    {
      const std::lock_guard lock(state_->mutex);
      taken.swap(state_->tasks);
    }
    for (auto& task : taken) {
      task();
    }
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::function<void()>> tasks;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tessarine::testing
