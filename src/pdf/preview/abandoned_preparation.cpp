#include "pdf/preview/abandoned_preparation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "infrastructure/contained_files.hpp"
#include "infrastructure/logging.hpp"
#include "pdf/prepare_upload.hpp"
#include "pdf/preview/session_directories.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/store_files.hpp"
#include "pdf/steps/conversion_step1.hpp"
#include "pdf/steps/conversion_step2.hpp"
#include "pdf/steps/direct_conversion.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::UniqueFd;

constexpr std::string_view kLogTarget = "tessarine::pdf::preview";

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What steps 1 and 2 write into a working folder before a preview's OCR reading is saved, and
// everything a direct conversion writes there: nothing of it is listed, resumed or read again.
bool is_working_file(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      kSelectedPagesFileName, kOcrResponseFileName, kContentFileName,
      kFormulasFileName,      kMathImagesDirName,   "images"};
  for (std::string_view known : kNames) {
    if (name == known) {
      return true;
    }
  }
  // The store writer's temporary file, left by a process end during the write.
  return is_store_temporary_file(name);
}

bool holds_only_working_files(int folder_fd) {
  auto names = infrastructure::entry_names_in(folder_fd);
  if (!names) {
    return false;
  }
  for (const std::string& name : *names) {
    if (!is_working_file(name)) {
      return false;
    }
  }
  return true;
}

// Empties the open folder and removes its name from `root_fd`; a failure is logged.
void remove_folder(int folder_fd, int root_fd, const fs::path& folder) {
  if (infrastructure::remove_directory_contents(folder_fd) &&
      ::unlinkat(root_fd, folder.filename().c_str(), AT_REMOVEDIR) == 0) {
    return;
  }
  LOG_WARN(kLogTarget, "Failed to remove working folder {}: {}", folder.string(),
           std::strerror(errno));
}

UniqueFd open_root(const fs::path& root) {
  return UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the folder `name` in the root can be used by nothing; removed too when asked. The
// lock taken here keeps a conversion that starts meanwhile out until the folder is gone.
bool abandoned_folder(int root_fd, const fs::path& root, const std::string& name, bool remove) {
  const UniqueFd folder(::openat(root_fd, name.c_str(), kFolderFlags));
  if (folder.get() < 0 || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 ||
      !holds_only_working_files(folder.get())) {
    return false;
  }
  if (remove) {
    remove_folder(folder.get(), root_fd, root / name);
  }
  return true;
}

}  // namespace

FolderHold::FolderHold(fs::path folder)
    : folder_(std::move(folder)), fd_(::open(folder_.c_str(), kFolderFlags)) {
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderHold::FolderHold(FolderHold&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)) {}

FolderHold::~FolderHold() {
  if (fd_ >= 0) {
    ::close(fd_);  // lets the lock go
  }
}

void FolderHold::remove() {
  if (fd_ < 0) {
    return;
  }
  const UniqueFd folder(std::exchange(fd_, -1));
  const UniqueFd root = open_root(folder_.parent_path());
  if (root.get() < 0) {
    LOG_WARN(kLogTarget, "Failed to remove working folder {}: {}", folder_.string(),
             std::strerror(errno));
    return;
  }
  remove_folder(folder.get(), root.get(), folder_);
}

void remove_abandoned_working_folder(std::string_view session_id) {
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return;
  }
  if (const UniqueFd root = open_root(dir->parent_path()); root.get() >= 0) {
    (void)abandoned_folder(root.get(), dir->parent_path(), dir->filename().string(), true);
  }
}

std::vector<std::string> abandoned_working_folders(bool remove) {
  std::vector<std::string> found;
  auto sessions = session_directories();
  const fs::path root_path = preview_sessions_dir();
  const UniqueFd root = open_root(root_path);
  if (!sessions || root.get() < 0) {
    return found;
  }
  for (const SessionDirectory& session : *sessions) {
    if (abandoned_folder(root.get(), root_path, session.session_id, remove)) {
      found.push_back(session.session_id);
    }
  }
  return found;
}

}  // namespace tessarine::pdf::preview
