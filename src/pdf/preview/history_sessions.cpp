#include "pdf/preview/history_sessions.hpp"

#include <system_error>

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_directories.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;

std::optional<PreviewSessionSummary> history_summary(const fs::path& dir,
                                                     const std::string& session_id) {
  if (session_entry_type(dir, kManifestFileName) != fs::file_type::regular) {
    auto checkpoint = load_preparing_checkpoint_at(dir, session_id);
    if (!checkpoint) {
      return std::nullopt;
    }
    return summary_from_checkpoint(*checkpoint);
  }
  // A damaged working manifest must not hide the session: its committed state still stands.
  // Only a sound working copy may make the missing committed snapshot from itself.
  if (load_manifest(session_id)) {
    // A process end between the manifest's save and the end of the preparation left these.
    remove_preparation_files(dir);
    if (!ensure_committed_snapshot(session_id)) {
      return std::nullopt;
    }
  }
  auto manifest = committed_manifest(dir, session_id);
  if (!manifest) {
    return std::nullopt;
  }
  return summary_from_manifest_at(*manifest, false, dir / kCommittedDirName, dir);
}

}  // namespace

infrastructure::Result<std::vector<PreviewSessionSummary>> list_history_preview_sessions() {
  auto sessions = session_directories();
  if (!sessions) {
    return infrastructure::fail(std::move(sessions.error()));
  }
  std::vector<PreviewSessionSummary> summaries;
  for (const SessionDirectory& session : *sessions) {
    if (auto summary = history_summary(session.path, session.session_id)) {
      summaries.push_back(std::move(*summary));
    }
  }
  sort_newest_first(summaries);
  return summaries;
}

bool has_history_recovery_checkpoint(std::string_view history_id) {
  const auto path = checkpoint_path(history_id);
  std::error_code error;
  return path && fs::is_regular_file(*path, error);
}

}  // namespace tessarine::pdf::preview
