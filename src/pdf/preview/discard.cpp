#include "pdf/preview/discard.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/leftovers.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/uuid.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

constexpr std::string_view kLogTarget = "tessarine::pdf::preview";
// "<prefix><pid>-<uuid>": never a session id, so neither list shows it.
constexpr std::string_view kTrashPrefix = ".discarded-";

PreviewSessionManifest substitute(std::string_view session_id, std::string history_id) {
  PreviewSessionManifest manifest;
  manifest.session_id = std::string(session_id);
  manifest.history_id = std::move(history_id);
  return manifest;
}

bool is_directory_entry(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

}  // namespace

Result<PreviewSessionManifest> discard_preview(std::string_view session_id) {
  SessionLock lock(session_id);
  // A running export would write into the removed session; the book is finished first.
  lock.wait_for_export();
  auto manifest = load_manifest(session_id);
  auto dir = validated_session_dir(session_id);
  if (!dir) {
    return fail(std::move(dir.error()));
  }
  if (!manifest) {
    auto checkpoint = load_preparing_checkpoint_at(*dir, session_id);
    if (checkpoint) {
      manifest = substitute(session_id, std::move(checkpoint->history_id));
    } else if (is_directory_entry(*dir)) {
      manifest = substitute(session_id, std::string(session_id));
    } else {
      return fail(std::move(checkpoint.error()));
    }
  }

  const fs::path root = dir->parent_path();
  // Trash of discards whose removal a process end cut short.
  infrastructure::remove_leftovers_of_ended_processes(
      root, kTrashPrefix, [](std::string_view rest, fs::file_type type) {
        return type == fs::file_type::directory && is_session_id(rest);
      });
  const fs::path trash =
      root / (infrastructure::owned_name_prefix(kTrashPrefix) + infrastructure::new_uuid_v4());
  if (std::rename(dir->c_str(), trash.c_str()) != 0) {
    return fail(AppError::file_operation(
        fmt::format("Failed to discard preview draft: {}", std::strerror(errno))));
  }
  std::error_code removed;
  fs::remove_all(trash, removed);
  if (removed) {
    // The session is already gone from every list; what is left is swept by a later discard.
    LOG_WARN(kLogTarget, "Failed to remove discarded preview {}: {}", trash.string(),
             removed.message());
  }
  return std::move(*manifest);
}

}  // namespace tessarine::pdf::preview
