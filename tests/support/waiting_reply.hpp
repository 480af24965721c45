// A command reply that a test waits for: the dispatcher settles it on whatever thread runs the
// command, and wait() answers (true, value) or (false, error text) once it has.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/command_channel.hpp"

namespace tessarine::testing {

class WaitingReply : public app::CommandReply {
 public:
  void resolve(nlohmann::ordered_json value) override {
    settle(true, nlohmann::json(std::move(value)));
  }
  void reject(std::string error) override { settle(false, nlohmann::json(std::move(error))); }
  std::pair<bool, nlohmann::json> wait() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return answer_.has_value(); });
    return *answer_;
  }

 private:
  void settle(bool ok, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    answer_.emplace(ok, std::move(value));
    settled_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<std::pair<bool, nlohmann::json>> answer_;
};

}  // namespace tessarine::testing
