// A fresh directory in the system's temporary directory, deleted with its contents when the
// owner is destroyed. Move-only. Its name carries this process's id, so that what a killed
// process left behind can be found and removed by a later one.
#pragma once

#include <filesystem>
#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::pdf {

class TemporaryDirectory {
 public:
  // Creates "<tmp>/<prefix><pid>-XXXXXX" with mode 0700. Error (FileOperation): the system's text.
  static infrastructure::Result<TemporaryDirectory> create(std::string_view prefix);
  // Removes the directories that create(prefix) made for processes that have ended.
  static void remove_orphans(std::string_view prefix);

  TemporaryDirectory(TemporaryDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryDirectory& operator=(TemporaryDirectory&& other) noexcept;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

}  // namespace tessarine::pdf
