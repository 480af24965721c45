/*
 * Keeps one process-wide directory in function-local statics, which are built on first use, so
 * both functions work even during static initialisation.
 */
#include "pdf/bundled_resource_dir.hpp"

#include <mutex>

namespace tessarine::pdf::pdfium_runtime {
namespace {

std::mutex& guard() {
  static std::mutex mutex;
  return mutex;
}

// Returns a bare reference, so callers must hold guard() while they use it.
std::optional<std::filesystem::path>& stored() {
  static std::optional<std::filesystem::path> directory;
  return directory;
}

}  // namespace

bool set_bundled_resource_dir(std::filesystem::path directory) {
  std::lock_guard lock(guard());
  if (stored())
    return false;
  stored() = std::move(directory);
  return true;
}

std::optional<std::filesystem::path> bundled_resource_dir() {
  std::lock_guard lock(guard());
  return stored();
}

}  // namespace tessarine::pdf::pdfium_runtime
