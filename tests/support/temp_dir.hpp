// A temporary directory removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace tessarine::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to `path`, creating parent directories.
void write_text_file(const std::filesystem::path& path, const std::string& contents);
std::string read_text_file(const std::filesystem::path& path);
// The names of the entries directly inside `directory`.
std::set<std::string> entry_names(const std::filesystem::path& directory);

}  // namespace tessarine::testing
