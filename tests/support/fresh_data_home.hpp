// Points HOME and XDG_DATA_HOME at a new empty directory for one test and restores the old
// values after. Not thread-safe: create it while no other thread reads the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tessarine::testing {

class FreshDataHome {
 public:
  FreshDataHome();
  ~FreshDataHome();
  FreshDataHome(const FreshDataHome&) = delete;
  FreshDataHome& operator=(const FreshDataHome&) = delete;

  const std::filesystem::path& home() const { return root_.path(); }
  std::filesystem::path data_dir() const { return root_.path() / ".local" / "share"; }
  // data_dir()/Halvenor/Tessarine
  std::filesystem::path product_dir() const { return data_dir() / "Halvenor" / "Tessarine"; }

 private:
  TempDir root_;
  std::optional<std::string> old_home_;
  std::optional<std::string> old_data_home_;
};

}  // namespace tessarine::testing
