/*
 * Replaces files by writing a temporary one in the same directory and renaming it, and reads
 * regular files up to a size limit. A writer is made by create, create_in or adopt, takes its data
 * through write, and ends with one of the two commits, which share the steps before and after the
 * rename. Its open descriptor and its finished flag tell the destructor what is left to close or
 * delete. With a directory descriptor, the temporary and final names are relative to it; otherwise
 * they are ordinary paths.
 */
#include "infrastructure/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/contained_files.hpp"

namespace tessarine::infrastructure {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  // Has to run straight after the failed call, since any later call may overwrite errno.
  return {errno, std::system_category()};
}

// Closes a descriptor on scope exit.
class FileDescriptor {
 public:
  // A negative descriptor from a failed open is accepted: get() shows the failure and nothing is
  // closed.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Renames `from` to `to` (names relative to `directory_fd`, or AT_FDCWD) unless a file has the
// name `to`. Answers 0, or the errno: EEXIST when the name is taken.
int rename_without_replacing(int directory_fd, const char* from, const char* to) {
  if (::renameat2(directory_fd, from, directory_fd, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  // These codes say that the flag or the call is not supported here, so another method is tried;
  // any other code, EEXIST included, is the final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return errno;
  }
  // A file system that cannot rename without replacing (network shares, some FUSE ones) still
  // makes a hard link only under a free name.
  if (::linkat(directory_fd, from, directory_fd, to, 0) == 0) {
    ::unlinkat(directory_fd, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
    return errno;
  }
  // Nor hard links (FAT): an exclusive create claims the name, and the file replaces its claim.
  const int claim =
      ::openat(directory_fd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (claim < 0) {
    return errno;
  }
  ::close(claim);
  // An ordinary rename may replace its target here, because that target is the empty claim just
  // created.
  if (::renameat(directory_fd, from, directory_fd, to) != 0) {
    // Saved before the claim is removed, as unlinkat can change errno. Removing the claim leaves
    // the name free again.
    const int error = errno;
    ::unlinkat(directory_fd, to, 0);
    return error;
  }
  return 0;
}

class FileReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file read"; }
  std::string message(int) const override { return "Not a regular file"; }
};

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path target, fs::path temp_path, int fd,
                                   AtomicWriteOptions options, int directory_fd)
    : target_(std::move(target)),
      temp_path_(std::move(temp_path)),
      fd_(fd),
      directory_fd_(directory_fd),
      options_(std::move(options)) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      directory_fd_(std::exchange(other.directory_fd_, -1)),
      options_(std::move(other.options_)),
      finished_(std::exchange(other.finished_, true)) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  // Reached without a completed rename, for example after a failed write: the temporary file is
  // removed unless the options keep it.
  if (!finished_ && !options_.keep_temp_on_failure) {
    // The name is relative to the directory descriptor, so this must happen before that descriptor
    // is closed below.
    if (directory_fd_ >= 0) {
      ::unlinkat(directory_fd_, temp_path_.c_str(), 0);
    } else {
      std::error_code ignored;
      fs::remove(temp_path_, ignored);
    }
  }
  if (directory_fd_ >= 0) {
    ::close(directory_fd_);
  }
}

std::unexpected<AtomicWriteError> AtomicFileWriter::failure(AtomicWriteStep step, int error) const {
  return std::unexpected(
      AtomicWriteError{step, std::error_code(error, std::system_category()), temp_path_});
}

std::expected<AtomicFileWriter, AtomicWriteError> AtomicFileWriter::create(
    const fs::path& target, AtomicWriteOptions options) {
  // A bare name such as "a.json" has no parent and uses the current directory. The temporary file
  // sits beside the target because a rename does not work across file systems.
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Without a given name, "a.json" gets the pattern ".tmpa.json.XXXXXX".
  std::string name = options.temp_name.empty() ? ".tmp" + target.filename().string() + ".XXXXXX"
                                               : options.temp_name;
  std::string path_text = (directory / name).string();
  int fd = -1;
  if (name.ends_with("XXXXXX")) {
    // mkostemp overwrites the six X in place, so it needs a writable, zero-terminated copy; the
    // name it chose is read back afterwards.
    std::vector<char> buffer(path_text.begin(), path_text.end());
    buffer.push_back('\0');
    fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0) {
      path_text = buffer.data();
    }
  } else {
    // A fixed name truncates whatever file is already there, so two writers active at once need
    // different names.
    fd = ::open(path_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    return std::unexpected(AtomicWriteError{AtomicWriteStep::CreateTemp, last_error(), path_text});
  }
  // From here the writer owns the descriptor and the file, so the failure return below also closes
  // and cleans up.
  AtomicFileWriter writer(target, path_text, fd, std::move(options));
  // mkostemp creates 0600; give the file the requested or the usual default mode.
  const mode_t mode =
      writer.options_.mode ? static_cast<mode_t>(*writer.options_.mode) : default_new_file_mode();
  // fchmod is not narrowed by the umask, which is why the default mode already has it applied.
  if (::fchmod(fd, mode) != 0) {
    return writer.failure(AtomicWriteStep::CreateTemp, errno);
  }
  return writer;
}

std::expected<AtomicFileWriter, AtomicWriteError> AtomicFileWriter::create_in(
    int directory_fd, const fs::path& name, AtomicWriteOptions options) {
  std::string pattern =
      options.temp_name.empty() ? ".tmp" + name.string() + ".XXXXXX" : options.temp_name;
  // Unlike in create, a fixed name gets a random ending here too: "a.tmp" becomes "a.tmp.XXXXXX".
  if (!pattern.ends_with("XXXXXX")) {
    pattern += ".XXXXXX";
  }
  // The writer keeps its own duplicate, so the caller may close its descriptor while the writer is
  // still in use.
  const int owned = ::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
  if (owned < 0) {
    return std::unexpected(AtomicWriteError{AtomicWriteStep::CreateTemp, last_error(), pattern});
  }
  // mkostemp has no variant relative to a directory: the same random names, made here.
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // One generator per thread, since threads must not advance a shared one without a lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t stem = pattern.size() - 6;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    for (std::size_t i = stem; i < pattern.size(); ++i) {
      // sizeof counts the closing zero byte, so 63 - 1 leaves the 62 letters and digits.
      pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
    }
    // O_EXCL makes a taken name fail with EEXIST, which draws a new name up to 100 times; any
    // other error ends the loop at once.
    fd = ::openat(owned, pattern.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    // Taken before close, which could change errno.
    const std::error_code error = last_error();
    ::close(owned);
    return std::unexpected(AtomicWriteError{AtomicWriteStep::CreateTemp, error, pattern});
  }
  AtomicFileWriter writer(name, pattern, fd, std::move(options), owned);
  const mode_t mode =
      writer.options_.mode ? static_cast<mode_t>(*writer.options_.mode) : default_new_file_mode();
  if (::fchmod(fd, mode) != 0) {
    return writer.failure(AtomicWriteStep::CreateTemp, errno);
  }
  return writer;
}

AtomicFileWriter AtomicFileWriter::adopt(const fs::path& target, fs::path temp_path,
                                         AtomicWriteOptions options) {
  // The descriptor -1 marks a file whose contents were written elsewhere: prepare_rename then
  // works by path, and a non-empty write() fails.
  return AtomicFileWriter(target, std::move(temp_path), -1, std::move(options));
}

std::expected<void, AtomicWriteError> AtomicFileWriter::write(std::string_view data) {
  while (!data.empty()) {
    // The system may accept only part of the data: if 4 of 10 bytes are taken, the next round
    // offers the other 6. An interrupted call is repeated, and empty data succeeds without any
    // call.
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failure(AtomicWriteStep::Write, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, AtomicWriteError> AtomicFileWriter::prepare_rename() {
  if (fd_ < 0) {
    // Written by someone else: it gets its mode and its flush here.
    const mode_t mode =
        options_.mode ? static_cast<mode_t>(*options_.mode) : default_new_file_mode();
    if (::chmod(temp_path_.c_str(), mode) != 0) {
      return failure(AtomicWriteStep::Write, errno);
    }
    if (options_.sync_file) {
      FileDescriptor file{::open(temp_path_.c_str(), O_RDONLY | O_CLOEXEC)};
      if (file.get() < 0 || ::fsync(file.get()) != 0) {
        return failure(AtomicWriteStep::Sync, errno);
      }
    }
  } else {
    // The contents are flushed before the rename, or a crash could leave the final name on
    // incomplete data. The close below clears fd_ first, so even after a failed close the
    // destructor does not close the same number again.
    if (options_.sync_file && ::fsync(fd_) != 0) {
      return failure(AtomicWriteStep::Sync, errno);
    }
    // close can report a deferred write error: the data is not safe then either.
    if (::close(std::exchange(fd_, -1)) != 0) {
      return failure(AtomicWriteStep::Sync, errno);
    }
  }
  return {};
}

std::expected<void, AtomicWriteError> AtomicFileWriter::finish_rename() {
  // Set before the directory flush because the temporary name is already gone. An error from here
  // on therefore means that the new file is in place but its directory entry may not survive a
  // crash.
  finished_ = true;
  if (options_.sync_directory != DirectorySync::None) {
    bool synced = false;
    if (directory_fd_ >= 0) {
      synced = ::fsync(directory_fd_) == 0;
    } else {
      const fs::path directory = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
      synced = sync_directory(directory);
    }
    // The flush is attempted for every setting but None, yet its failure counts only when it is
    // required.
    if (!synced && options_.sync_directory == DirectorySync::Required) {
      return failure(AtomicWriteStep::SyncDirectory, errno);
    }
  }
  return {};
}

std::expected<void, AtomicWriteError> AtomicFileWriter::commit() {
  if (auto prepared = prepare_rename(); !prepared) {
    return prepared;
  }
  // rename swaps the name in one step, so a reader opening the target finds either the old file or
  // the new one.
  const int renamed = directory_fd_ >= 0 ? ::renameat(directory_fd_, temp_path_.c_str(),
                                                      directory_fd_, target_.c_str())
                                         : ::rename(temp_path_.c_str(), target_.c_str());
  if (renamed != 0) {
    return failure(AtomicWriteStep::Rename, errno);
  }
  return finish_rename();
}

std::expected<fs::path, AtomicWriteError> AtomicFileWriter::commit_under_free_name(
    const std::function<std::string(unsigned)>& name_for) {
  if (auto prepared = prepare_rename(); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  const int directory = directory_fd_ >= 0 ? directory_fd_ : AT_FDCWD;
  // The loop has no upper limit: it ends at a free name or at an error other than EEXIST. name_for
  // must therefore give new names as the number grows.
  for (unsigned number = 1;; ++number) {
    // Only the last part of the path changes from round to round: "out/a.txt" with the name
    // "b.txt" becomes "out/b.txt".
    target_ = target_.has_parent_path() ? target_.parent_path() / name_for(number)
                                        : fs::path(name_for(number));
    const int error = rename_without_replacing(directory, temp_path_.c_str(), target_.c_str());
    if (error == 0) {
      break;
    }
    if (error != EEXIST) {
      return failure(AtomicWriteStep::Rename, error);
    }
  }
  if (auto finished = finish_rename(); !finished) {
    return std::unexpected(std::move(finished.error()));
  }
  return target_;
}

bool sync_directory(const fs::path& directory) {
  // Flushing the directory is what makes a finished rename last through a power loss; a directory
  // that cannot be opened also answers false.
  FileDescriptor dir{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

std::expected<void, AtomicWriteError> write_file_atomic(const fs::path& target,
                                                        std::string_view contents,
                                                        AtomicWriteOptions options) {
  auto writer = AtomicFileWriter::create(target, std::move(options));
  if (!writer) {
    return std::unexpected(std::move(writer.error()));
  }
  // On an early return the writer goes out of scope, and its destructor deals with the temporary
  // file.
  if (auto written = writer->write(contents); !written) {
    return written;
  }
  return writer->commit();
}

mode_t default_new_file_mode() {
  // Read from procfs because umask() can report the value only by changing it for the whole
  // process.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      // The text after "Umask:" is octal, and strtoul skips the blank before it: 0022 gives 0666 &
      // ~0022 = 0644.
      return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return 0644;
}

std::error_code make_error_code(FileReadError error) {
  // An error_code points to its category and compares it by address, so one object must serve the
  // whole program.
  static const FileReadCategory category;
  return {static_cast<int>(error), category};
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_bytes) {
  auto file = open_regular_file(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  return read_regular_file(file->get(), max_bytes);
}

std::expected<std::string, std::error_code> read_regular_file(int fd, std::size_t max_bytes) {
  struct stat info {};
  // Checked on the open descriptor, not on a path, so the answer belongs to the very file that is
  // read below. The descriptor is left open for the caller.
  if (::fstat(fd, &info) != 0) {
    return std::unexpected(last_error());
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(make_error_code(FileReadError::not_a_regular_file));
  }
  const auto size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
  // Refuses a file that is too large before reserving memory for it.
  if (size > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    if (n == 0) {
      break;
    }
    // The file may have grown since fstat, so the limit is applied again to the bytes really read.
    // With a limit of 100 and 90 held, 20 more exceed the remaining 10 and fail. The subtraction
    // cannot wrap, because the data held stays within the limit.
    if (static_cast<std::size_t>(n) > max_bytes - data.size()) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace tessarine::infrastructure
