// Crash-safe file replacement: write a temporary file beside the target, flush it to disk,
// rename it over the target, and (optionally) flush the directory so the rename survives.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

inline constexpr std::size_t kNoReadCap = static_cast<std::size_t>(-1);

// The errors of read_file that are no system call's.
enum class FileReadError { not_a_regular_file = 1 };
std::error_code make_error_code(FileReadError error);

// Reads a whole regular file into a string. It never blocks on what is no regular file (a FIFO,
// a device such as /dev/zero): that fails at once with "Not a regular file", a directory with
// std::errc::is_a_directory. A file of more than `max_bytes` fails with std::errc::file_too_large
// (also when it grows past the cap while it is read); without a cap the file's own end bounds it.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes = kNoReadCap);

}  // namespace tessarine::infrastructure

template <>
struct std::is_error_code_enum<tessarine::infrastructure::FileReadError> : std::true_type {};
