// A holder of the claim on a data directory for tests: takes it, and while it lives serves later
// launches on a thread of its own, counting the requests it carried out. Header only, for the
// test programs that link the infrastructure layer.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

#include "infrastructure/instance_claim.hpp"

namespace tessarine::testing {

// The claim on `directory`; throws (failing the test) when it is held or cannot be taken.
inline infrastructure::InstanceClaim take_claim(const std::filesystem::path& directory) {
  auto outcome = infrastructure::claim_or_hand_over(directory, std::chrono::milliseconds(0));
  if (!outcome || !std::holds_alternative<infrastructure::InstanceClaim>(*outcome)) {
    throw std::runtime_error("the claim on " + directory.string() + " was not taken");
  }
  return std::get<infrastructure::InstanceClaim>(std::move(*outcome));
}

class ServingHolder {
 public:
  explicit ServingHolder(infrastructure::InstanceClaim claim)
      : claim_(std::move(claim)), thread_([this](std::stop_token stop) { serve(stop); }) {}

  int brought_forward() const { return brought_forward_.load(); }

 private:
  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd ready{claim_.hand_over_socket(), POLLIN, 0};
      if (::poll(&ready, 1, 20) > 0) {
        claim_.serve_hand_over([this] { ++brought_forward_; });
      }
    }
  }

  infrastructure::InstanceClaim claim_;
  std::atomic<int> brought_forward_{0};
  std::jthread thread_;  // last: it starts once the members it uses exist, and stops first
};

}  // namespace tessarine::testing
