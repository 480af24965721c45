// Crash-safe file replacement: write a temporary file beside the target, flush it to disk,
// rename it over the target, and (optionally) flush the directory so the rename survives.
#pragma once

#include <sys/types.h>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace tessarine::infrastructure {

struct AtomicWriteOptions {
  // Permission bits of the new file; nullopt keeps the default for new files (0666 & ~umask).
  std::optional<std::filesystem::perms> mode;
  // Prefix of the temporary file's name in the target's directory.
  std::string_view temp_prefix = ".tmp";
  // fsync the temporary file before the rename.
  bool sync_file = true;
  // fsync the directory after the rename (where losing the rename would lose data).
  bool sync_directory = true;
};

// Replaces `target` with `contents`. The parent directory must exist. On failure the target
// is untouched and the temporary file is removed; the error is the failing system call's.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       std::string_view contents,
                                                       const AtomicWriteOptions& options = {});

// The mode a new file gets by default (0666 without the process's umask), read without
// changing the umask: umask() itself would briefly change it for every thread.
mode_t default_new_file_mode();

// Reads a whole file into a string.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace tessarine::infrastructure
