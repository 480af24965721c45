#include "infrastructure/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::infrastructure {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Closes a descriptor on scope exit.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

class FileReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file read"; }
  std::string message(int) const override { return "Not a regular file"; }
};

}  // namespace

std::expected<void, std::error_code> write_file_atomic(const fs::path& target,
                                                       std::string_view contents,
                                                       const AtomicWriteOptions& options) {
  fs::path directory = target.parent_path();
  if (directory.empty()) {
    directory = ".";
  }
  std::string pattern =
      (directory / (std::string(options.temp_prefix) + target.filename().string() + ".XXXXXX"))
          .string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  FileDescriptor fd{::mkostemp(name.data(), O_CLOEXEC)};
  if (fd.get() < 0) {
    return std::unexpected(last_error());
  }
  fs::path temp{name.data()};
  auto discard = [&](std::error_code error) -> std::expected<void, std::error_code> {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(error);
  };

  // mkostemp creates 0600; give the file the requested or the usual default mode.
  mode_t mode = options.mode ? static_cast<mode_t>(*options.mode) : default_new_file_mode();
  if (::fchmod(fd.get(), mode) != 0) {
    return discard(last_error());
  }
  if (auto error = write_all(fd.get(), contents)) {
    return discard(error);
  }
  if (options.sync_file && ::fsync(fd.get()) != 0) {
    return discard(last_error());
  }
  if (::close(fd.release()) != 0) {
    return discard(last_error());
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return discard(last_error());
  }
  if (options.sync_directory) {
    FileDescriptor dir{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.get() >= 0) {
      ::fsync(dir.get());  // best effort: the data itself is already durable
    }
  }
  return {};
}

mode_t default_new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return 0644;
}

std::error_code make_error_code(FileReadError error) {
  static const FileReadCategory category;
  return {static_cast<int>(error), category};
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read on.
  FileDescriptor fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (fd.get() < 0) {
    return std::unexpected(last_error());
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return std::unexpected(last_error());
  }
  if (S_ISDIR(info.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(make_error_code(FileReadError::not_a_regular_file));
  }
  const auto size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
  if (size > max_bytes) {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string data;
  data.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(last_error());
    }
    if (n == 0) {
      break;
    }
    if (static_cast<std::size_t>(n) > max_bytes - data.size()) {
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace tessarine::infrastructure
