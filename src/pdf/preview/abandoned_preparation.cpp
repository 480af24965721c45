#include "pdf/preview/abandoned_preparation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;

int open_directory(const fs::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool has_entry(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

PreparationHold::PreparationHold(const fs::path& session_dir) : fd_(open_directory(session_dir)) {
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PreparationHold::~PreparationHold() {
  if (fd_ >= 0) {
    ::close(fd_);  // lets the lock go
  }
}

bool remove_abandoned_preparation(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return false;
  }
  const int fd = open_directory(*dir);
  if (fd < 0) {
    return false;
  }
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && !has_entry(*dir / kCheckpointFileName) &&
      !has_entry(*dir / kManifestFileName)) {
    std::error_code error;
    fs::remove_all(*dir, error);
    removed = !error;
  }
  ::close(fd);
  return removed;
}

}  // namespace tessarine::pdf::preview
