// Files inside a directory tree that the program owns, such as a preview session: every entry
// below the tree's top is reached without following a symbolic link (each directory on the way
// is opened with O_NOFOLLOW), and files are read only when they are regular files, without ever
// blocking on a FIFO or a device. The top itself is opened as given: the caller trusts it.
// A link planted below the top is never followed; going through it fails with the system's
// ELOOP or ENOTDIR. Blocking file-system calls; callable from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "infrastructure/atomic_file.hpp"

namespace tessarine::infrastructure {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens `path` for reading without blocking (a FIFO or device must never hold up the caller) and
// keeps it only when it is a regular file: a directory fails with is_a_directory, anything else
// that is no regular file with "Not a regular file", as read_file does.
std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path);

// Opens the directory `relative` below `top` (empty: `top` itself). With `create`, missing
// directories on the way are made (mode 0777 before the umask), `top` with all its ancestors.
std::expected<UniqueFd, std::error_code> open_directory_below(const std::filesystem::path& top,
                                                              const std::filesystem::path& relative,
                                                              bool create = false);

// Reads the regular file `relative` below `top`, as read_file does otherwise (never blocks; a
// FIFO or device fails with "Not a regular file", a directory with is_a_directory).
std::expected<std::string, std::error_code> read_file_below(const std::filesystem::path& top,
                                                            const std::filesystem::path& relative,
                                                            std::size_t max_bytes = kNoReadCap);

// The entry's own type (a link is reported as a link); not_found when it is missing or a
// directory on the way is missing, a link or no directory.
std::filesystem::file_type entry_type_below(const std::filesystem::path& top,
                                            const std::filesystem::path& relative);

// Replaces the file `relative` below `top` atomically (as write_file_atomic), making missing
// directories on the way. A failure to reach the directory is an error of step CreateTemp.
std::expected<void, AtomicWriteError> write_file_atomic_below(const std::filesystem::path& top,
                                                              const std::filesystem::path& relative,
                                                              std::string_view contents,
                                                              AtomicWriteOptions options = {});

// Removes the file (not a directory) `relative` below `top`; false with errno set on failure.
bool remove_file_below(const std::filesystem::path& top, const std::filesystem::path& relative);

// The names in the open directory `directory_fd`, "." and ".." left out; listed through a
// description of its own, so the caller's offset stays where it was.
std::expected<std::vector<std::string>, std::error_code> entry_names_in(int directory_fd);

// Empties the open directory `directory_fd`: every entry below it goes, a link as itself (never
// what it names), a directory after its contents. False with errno set when something could
// not be removed; the rest is gone all the same.
bool remove_directory_contents(int directory_fd);

}  // namespace tessarine::infrastructure
