// Which files pages may look at: everything under the application-data and temporary
// directories, plus exactly the paths the user picked in a dialog or dropped on a window.
// Paths are compared in canonical form, so ".." and symbolic links cannot leave the scope.
// Not thread-safe: used on the main thread.
#pragma once

#include <filesystem>
#include <set>
#include <vector>

namespace tessarine::shell {

class FileAccess {
 public:
  void add_root(const std::filesystem::path& directory);
  void grant(const std::filesystem::path& path);
  bool allows(const std::filesystem::path& path) const;

 private:
  std::vector<std::filesystem::path> roots_;
  std::set<std::filesystem::path> granted_;
};

}  // namespace tessarine::shell
