/*
 * Two sweeps walk a directory and delete what earlier processes abandoned, each with its own proof
 * that an entry is dead. One reads a process id out of the name and asks the kernel whether that
 * process still exists; the other matches the fixed temporary name patterns and goes by the age of
 * the file. Both look at the entry itself through own_entry, so links are not followed and other
 * users' entries are left alone.
 */
#include "infrastructure/leftovers.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

#include <fmt/format.h>

namespace tessarine::infrastructure {
namespace fs = std::filesystem;

namespace {

// A write in progress is renamed within milliseconds; a file this old was abandoned.
constexpr std::chrono::seconds kStaleAfter{60};

// The names write_file_atomic and write_settings_atomic give their temporary files in the
// product directory: ".tmp" + (target name + ".", or nothing for settings.json) + six characters.
constexpr std::string_view kAtomicWriteTargets[] = {"", "config.toml.", ".device_id."};

// Also empty when the entry vanished between the listing and this call, which makes the sweeps
// skip it.
std::optional<struct stat> own_entry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return info;
}

fs::file_type type_of(const struct stat& info) {
  if (S_ISREG(info.st_mode)) {
    return fs::file_type::regular;
  }
  if (S_ISDIR(info.st_mode)) {
    return fs::file_type::directory;
  }
  return fs::file_type::unknown;
}

bool is_atomic_write_temporary(std::string_view name) {
  if (!name.starts_with(".tmp")) {
    return false;
  }
  name.remove_prefix(4);
  // For ".tmpconfig.toml.a1B2c3" the remainder has 18 characters: 12 for "config.toml." and 6 for
  // the suffix. The exact length keeps longer names from matching.
  return std::any_of(std::begin(kAtomicWriteTargets), std::end(kAtomicWriteTargets),
                     [name](std::string_view target) {
                       return name.size() == target.size() + 6 && name.starts_with(target) &&
                              is_random_suffix(name.substr(target.size()));
                     });
}

}  // namespace

std::string owned_name_prefix(std::string_view prefix) {
  return fmt::format("{}{}-", prefix, ::getpid());
}

// With prefix "job-", the name "job-123-ab" gives 123 and "ab". The second part is a view into the
// name, so the name must outlive it. A number too large for pid_t gives nothing.
std::optional<std::pair<pid_t, std::string_view>> owned_name_parts(std::string_view name,
                                                                   std::string_view prefix) {
  if (!name.starts_with(prefix)) {
    return std::nullopt;
  }
  const std::string_view owned = name.substr(prefix.size());
  pid_t pid = 0;
  auto [digits_end, parsed] = std::from_chars(owned.data(), owned.data() + owned.size(), pid);
  if (parsed != std::errc() || digits_end == owned.data() ||
      digits_end == owned.data() + owned.size() || *digits_end != '-') {
    return std::nullopt;
  }
  return std::pair{pid, std::string_view(digits_end + 1, owned.data() + owned.size())};
}

bool process_is_alive(pid_t pid) {
  // Ids of 0 and below address process groups in kill(), so they are never passed on. Signal 0
  // only probes; an error such as EPERM still means that the process exists.
  return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

bool is_random_suffix(std::string_view text, std::size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

void remove_leftovers_of_ended_processes(
    const fs::path& directory, std::string_view prefix,
    const std::function<bool(std::string_view rest, fs::file_type type)>& is_ours) {
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto owned = owned_name_parts(name, prefix);
    if (!owned) {
      continue;
    }
    const auto [pid, rest] = *owned;
    auto info = own_entry(it->path());
    // A process id that the system has since given to another process counts as alive, so such a
    // leftover stays.
    if (!info || !is_ours(rest, type_of(*info)) || process_is_alive(pid)) {
      continue;
    }
    // Kept apart from the loop's error, so one failed removal does not end the sweep.
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void remove_stale_temporary_files(const fs::path& product_directory) {
  const auto now = std::chrono::system_clock::now();
  std::error_code error;
  for (fs::directory_iterator it(product_directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!is_atomic_write_temporary(it->path().filename().string())) {
      continue;
    }
    auto info = own_entry(it->path());
    if (!info || !S_ISREG(info->st_mode)) {
      continue;
    }
    const auto modified = std::chrono::system_clock::from_time_t(info->st_mtime);
    // A modification time in the future gives a negative age and the file is kept.
    if (now - modified < kStaleAfter) {
      continue;
    }
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

}  // namespace tessarine::infrastructure
