// Sets or removes environment variables for one scope and restores their old values after.
// Not thread-safe: use it only while no other thread reads the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tessarine::testing
