// Crash-safe file replacement: write a temporary file beside the target, flush it to disk,
// rename it over the target, and (optionally) flush the directory so the rename survives.
// Every failure names the step that failed, so that callers can keep their own error texts.
// An AtomicFileWriter is used by one thread; distinct writers are independent.
#pragma once

#include <sys/types.h>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tessarine::infrastructure {

enum class AtomicWriteStep { CreateTemp, Write, Sync, Rename, SyncDirectory };

struct AtomicWriteError {
  AtomicWriteStep step;
  std::error_code code;
  std::filesystem::path temp_path;  // the temporary file's path (the pattern when not created)
};

enum class DirectorySync {
  None,        // the rename alone
  BestEffort,  // fsync the directory, ignoring a failure (the data itself is already durable)
  Required,    // fsync the directory; a failure is an error of step SyncDirectory
};

struct AtomicWriteOptions {
  // Permission bits of the new file; nullopt keeps the default for new files (0666 & ~umask).
  std::optional<std::filesystem::perms> mode = std::nullopt;
  // Name of the temporary file in the target's directory. A name ending in "XXXXXX" has those
  // six letters replaced by random characters and is created exclusively; any other name is
  // created or truncated. Empty: ".tmp" + the target's name + ".XXXXXX".
  std::string temp_name = {};
  // fsync the temporary file before the rename.
  bool sync_file = true;
  DirectorySync sync_directory = DirectorySync::BestEffort;
  // Leave the temporary file behind when a step fails (by default it is removed).
  bool keep_temp_on_failure = false;
};

// One replacement in steps: create (or adopt) the temporary file, write it, commit. Destroying
// a writer that was not committed removes the temporary file unless keep_temp_on_failure.
class AtomicFileWriter {
 public:
  // Creates the temporary file beside `target`. The parent directory must exist.
  static std::expected<AtomicFileWriter, AtomicWriteError> create(
      const std::filesystem::path& target, AtomicWriteOptions options = {});
  // For a temporary file that another library writes by path (`temp_path`, beside `target`):
  // nothing is created; commit() sets the mode, flushes and renames what was written there.
  static AtomicFileWriter adopt(const std::filesystem::path& target,
                                std::filesystem::path temp_path, AtomicWriteOptions options = {});

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  const std::filesystem::path& temp_path() const { return temp_path_; }

  // Appends to a created temporary file. Error: step Write.
  std::expected<void, AtomicWriteError> write(std::string_view data);
  // Flushes, closes and renames the temporary file over the target, then syncs the directory
  // as asked. Errors: steps Write (the mode of an adopted file), Sync, Rename, SyncDirectory.
  std::expected<void, AtomicWriteError> commit();

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp_path, int fd,
                   AtomicWriteOptions options);
  std::unexpected<AtomicWriteError> failure(AtomicWriteStep step, int error) const;

  std::filesystem::path target_;
  std::filesystem::path temp_path_;
  int fd_ = -1;
  AtomicWriteOptions options_;
  bool finished_ = false;  // committed, or nothing left to remove
};

// Replaces `target` with `contents` in one go. On failure the target is untouched.
std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        std::string_view contents,
                                                        AtomicWriteOptions options = {});

// The mode a new file gets by default (0666 without the process's umask), read without
// changing the umask: umask() itself would briefly change it for every thread.
mode_t default_new_file_mode();

// Reads a whole file into a string.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace tessarine::infrastructure
