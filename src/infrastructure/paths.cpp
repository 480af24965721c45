/*
 * Works out per-user directories from environment variables, with fixed places under the home
 * directory as fallback. An unset, empty or relative variable counts as missing, and when the home
 * directory is needed but missing the answer is nullopt. The download and documents look-ups first
 * scan user-dirs.dirs, while the product's data and log paths are built on data_dir. Nothing is
 * cached, so each call reads the environment again.
 */
#include "infrastructure/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessarine::infrastructure {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  fs::path path{value};
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

// Reads XDG_<NAME>_DIR from $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/Downloads" form).
std::optional<fs::path> user_dir(std::string_view key) {
  auto home = home_dir();
  if (!home) {
    return std::nullopt;
  }
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  // A missing file needs no check of its own: the stream fails to open, getline stops at once and
  // the caller falls back.
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') {
      continue;
    }
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.starts_with("$HOME")) {
      // With home /home/user, "$HOME/Downloads" becomes "/home/user" plus the text from index 5,
      // "/Downloads".
      value = home->string() + value.substr(5);
    }
    fs::path path{value};
    // An entry of plain "$HOME" is passed over, as is a relative one; the scan then goes on, and
    // the first usable line wins.
    if (path.is_absolute() && path != *home) {
      return path;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> home_dir() {
  return absolute_env("HOME");
}

std::optional<fs::path> data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) {
    return xdg;
  }
  if (auto home = home_dir()) {
    return *home / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<fs::path> local_data_dir() {
  return data_dir();
}

std::optional<fs::path> product_data_dir() {
  if (auto data = data_dir()) {
    return *data / "Halvenor" / "Tessarine";
  }
  return std::nullopt;
}

std::optional<fs::path> log_file_path() {
  if (auto local = local_data_dir()) {
    return *local / "Halvenor.Tessarine" / "logs" / "Tessarine.log";
  }
  return std::nullopt;
}

std::optional<fs::path> download_dir() {
  if (auto dir = user_dir("XDG_DOWNLOAD_DIR")) {
    return dir;
  }
  if (auto home = home_dir()) {
    return *home / "Downloads";
  }
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  if (auto dir = user_dir("XDG_DOCUMENTS_DIR")) {
    return dir;
  }
  if (auto home = home_dir()) {
    return *home / "Documents";
  }
  return std::nullopt;
}

}  // namespace tessarine::infrastructure
