#include "pdf/preview/session_list.hpp"

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_directories.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/snapshots.hpp"

namespace tessarine::pdf::preview {
namespace {

// The manifest to list, or nothing to leave the session out. A running export keeps its
// status, and so does one whose commit fails: "exported" is not listed, "finalizing" is listed
// as it is, and opening the session commits again.
std::optional<PreviewSessionManifest> listed_manifest(PreviewSessionManifest manifest,
                                                      const RunningExports& running) {
  if (!is_export_status(manifest.status)) {
    return manifest;
  }
  const SessionLock lock(manifest.session_id);
  // Read again under the lock: the export may have ended since.
  if (auto current = load_manifest(manifest.session_id)) {
    manifest = std::move(*current);
  }
  if (is_export_status(manifest.status) && !running.contains(manifest.session_id) &&
      !lock.export_running()) {
    // The export ended with the process; its working copy may be in a book already, so a
    // failed commit must not let an older snapshot be restored over it.
    if (commit_generated_preview(manifest.session_id)) {
      auto committed = load_manifest(manifest.session_id);
      if (committed) {
        return std::move(*committed);
      }
      return std::nullopt;
    }
  }
  if (manifest.status == PreviewStatus::Exported) {
    return std::nullopt;
  }
  return manifest;
}

std::optional<PreviewSessionSummary> listed_summary(const SessionDirectory& session,
                                                    const RunningExports& running) {
  if (auto manifest = load_manifest(session.session_id)) {
    // A process end between the manifest's save and the end of the preparation left these.
    remove_preparation_files(session.path);
    auto listed = listed_manifest(std::move(*manifest), running);
    if (!listed) {
      return std::nullopt;
    }
    auto summary = summary_from_manifest(*listed, false);
    if (!summary) {
      return std::nullopt;
    }
    return std::move(*summary);
  }
  // A damaged working manifest: the committed snapshot still describes the book, and opening
  // the session restores the working copy from it.
  if (auto committed = committed_manifest(session.path, session.session_id)) {
    return summary_from_manifest_at(*committed, false, session.path / kCommittedDirName,
                                    session.path);
  }
  auto checkpoint = load_preparing_checkpoint_at(session.path, session.session_id);
  if (!checkpoint) {
    return std::nullopt;
  }
  return summary_from_checkpoint(*checkpoint);
}

}  // namespace

infrastructure::Result<std::vector<PreviewSessionSummary>> list_preview_sessions(
    const RunningExports& running) {
  auto sessions = session_directories();
  if (!sessions) {
    return infrastructure::fail(std::move(sessions.error()));
  }
  std::vector<PreviewSessionSummary> summaries;
  for (const SessionDirectory& session : *sessions) {
    if (auto summary = listed_summary(session, running)) {
      summaries.push_back(std::move(*summary));
    }
  }
  sort_newest_first(summaries);
  return summaries;
}

}  // namespace tessarine::pdf::preview
