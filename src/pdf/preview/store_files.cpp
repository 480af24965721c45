#include "pdf/preview/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/paths.hpp"

namespace tessarine::pdf::preview {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

constexpr int kTempNameAttempts = 64;

std::string random_suffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) {
    c = kAlphabet[pick(generator)];
  }
  return suffix;
}

// Closes the descriptor and removes the temporary file unless the write was committed.
class TempFile {
 public:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    close();
    if (!committed_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  std::filesystem::path path_;
  bool committed_ = false;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::filesystem::path preview_sessions_dir() {
  std::filesystem::path base;
  if (const auto data = infrastructure::data_dir()) {
    base = *data / "Halvenor" / "Tessarine";
  } else if (const auto home = infrastructure::home_dir()) {
    base = *home / ".tessarine";
  } else {
    std::error_code error;
    base = std::filesystem::current_path(error);
    if (error || base.empty()) {
      base = ".";
    }
  }
  return base / "preview_sessions";
}

void sync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

namespace {

// The shared body of both writers: parent directory, exclusive temporary file, the bytes
// from `produce`, fsync, rename, directory fsync. `write_failed` builds the error of a failed
// write (the two writers report it differently).
template <class Produce, class WriteFailed>
Result<void> replace_atomically(const std::filesystem::path& path, Produce produce,
                                WriteFailed write_failed) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) {
    return fail(AppError::file_operation("Invalid preview output path"));
  }
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create preview directory: {}", error.message())));
  }

  int fd = -1;
  std::filesystem::path temp_path;
  int open_errno = 0;
  for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
    temp_path = parent / (".tmp" + random_suffix());
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    open_errno = errno;
    if (fd < 0 && open_errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return fail(AppError::file_operation(
        fmt::format("Failed to create preview temp file: {}", std::strerror(open_errno))));
  }
  TempFile temp(fd, temp_path);

  Result<std::string> bytes = produce();
  if (!bytes) {
    return fail(std::move(bytes.error()));
  }
  if (!write_all(temp.fd(), *bytes)) {
    return fail(write_failed(std::strerror(errno)));
  }
  if (::fsync(temp.fd()) != 0) {
    return fail(AppError::file_operation(
        fmt::format("Failed to sync preview data: {}", std::strerror(errno))));
  }
  temp.close();
  if (::rename(temp.path().c_str(), path.c_str()) != 0) {
    return fail(AppError::file_operation(
        fmt::format("Failed to persist preview data: {}", std::strerror(errno))));
  }
  temp.commit();
  sync_directory(parent);
  return {};
}

}  // namespace

Result<void> write_json_atomic(const std::filesystem::path& path,
                               const nlohmann::ordered_json& value) {
  return replace_atomically(
      path,
      [&]() -> Result<std::string> {
        try {
          return value.dump(2);
        } catch (const nlohmann::json::exception& failure) {
          return fail(AppError::internal(
              fmt::format("Failed to serialize preview data: {}", failure.what())));
        }
      },
      [](const char* reason) {
        return AppError::internal(fmt::format("Failed to serialize preview data: {}", reason));
      });
}

Result<void> write_bytes_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return replace_atomically(
      path, [&]() -> Result<std::string> { return std::string(bytes); },
      [](const char* reason) {
        return AppError::file_operation(fmt::format("Failed to write preview data: {}", reason));
      });
}

}  // namespace tessarine::pdf::preview
