// Crash-safe file replacement: write a temporary file beside the target, flush it to disk,
// rename it over the target, and (optionally) flush the directory so the rename survives.
// Every failure names the step that failed, so that callers can keep their own error texts.
// An AtomicFileWriter is used by one thread; distinct writers are independent.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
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
  // The same inside an open directory: `name` is a plain file name in `directory_fd` (which is
  // duplicated, so the caller keeps its own), and every step works relative to that descriptor,
  // so nothing on the directory's path is looked up again. The temporary name always gets six
  // random characters (".XXXXXX" is added to a `temp_name` without them).
  static std::expected<AtomicFileWriter, AtomicWriteError> create_in(
      int directory_fd, const std::filesystem::path& name, AtomicWriteOptions options = {});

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
  // The same, but no file is ever replaced: the temporary file takes the name `name_for(1)` (a
  // plain file name beside the target) when no file has it, else `name_for(2)`, and so on. Each
  // name is taken atomically, so a file that appears meanwhile, another writer's included, keeps
  // its name. Answers the path taken. Errors: as commit(); step Rename for any refusal other
  // than a taken name.
  std::expected<std::filesystem::path, AtomicWriteError> commit_under_free_name(
      const std::function<std::string(unsigned)>& name_for);

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp_path, int fd,
                   AtomicWriteOptions options, int directory_fd = -1);
  std::unexpected<AtomicWriteError> failure(AtomicWriteStep step, int error) const;
  // The steps before the rename (mode, flush, close) and after it (directory flush).
  std::expected<void, AtomicWriteError> prepare_rename();
  std::expected<void, AtomicWriteError> finish_rename();

  std::filesystem::path target_;
  std::filesystem::path temp_path_;
  int fd_ = -1;
  int directory_fd_ = -1;  // owned; target_ and temp_path_ are names inside it when set
  AtomicWriteOptions options_;
  bool finished_ = false;  // committed, or nothing left to remove
};

// Flushes a directory so that renames inside it survive a power cut. False when the directory
// cannot be opened or flushed (errno tells why); some file systems refuse fsync on directories.
bool sync_directory(const std::filesystem::path& directory);

// Replaces `target` with `contents` in one go. On failure the target is untouched.
std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& target,
                                                        std::string_view contents,
                                                        AtomicWriteOptions options = {});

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

// read_file's checks and reading for a descriptor the caller opened (with O_NONBLOCK, so that
// the open itself did not wait); the descriptor stays the caller's.
std::expected<std::string, std::error_code> read_regular_file(int fd,
                                                              std::size_t max_bytes = kNoReadCap);

}  // namespace tessarine::infrastructure

template <>
struct std::is_error_code_enum<tessarine::infrastructure::FileReadError> : std::true_type {};
