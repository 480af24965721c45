/*
 * Ties a directory on disk to an object's life. A non-empty path means ownership: removal clears
 * it and a move empties the source, so one directory is never deleted by two objects.
 */
#include "pdf/temporary_directory.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "infrastructure/leftovers.hpp"

namespace tessarine::pdf {
namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;

infrastructure::Result<TemporaryDirectory> TemporaryDirectory::create(std::string_view prefix) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) {
    return fail(AppError::file_operation(error.message()));
  }
  std::string pattern = (base / (infrastructure::owned_name_prefix(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so the pattern must be writable and holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    return fail(
        AppError::file_operation(std::error_code(errno, std::generic_category()).message()));
  }
  return TemporaryDirectory(fs::path(pattern));
}

void TemporaryDirectory::remove_orphans(std::string_view prefix) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) {
    return;
  }
  infrastructure::remove_leftovers_of_ended_processes(
      base, prefix, [](std::string_view rest, fs::file_type type) {
        // Only directories whose name ends in a random suffix qualify, so other entries that share
        // the prefix are left alone.
        return type == fs::file_type::directory && infrastructure::is_random_suffix(rest);
      });
}

TemporaryDirectory& TemporaryDirectory::operator=(TemporaryDirectory&& other) noexcept {
  if (this != &other) {
    // The directory held so far is deleted first; overwriting its path would leave it behind on
    // disk.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TemporaryDirectory::~TemporaryDirectory() {
  remove();
}

void TemporaryDirectory::remove() noexcept {
  if (!path_.empty()) {
    std::error_code ignored;
    // The error is dropped because a destructor has no way to report it.
    fs::remove_all(path_, ignored);
    path_.clear();
  }
}

}  // namespace tessarine::pdf
