#include "pdf/preview/session_list.hpp"

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/openable_copy.hpp"
#include "pdf/preview/session_directories.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/snapshots.hpp"

namespace tessarine::pdf::preview {
namespace {

// The manifest to list, or nothing to leave the session out. A running export keeps its
// status, and so does one whose commit fails: "exported" is not listed, "finalizing" is listed
// as it is, and opening the session commits again.
std::optional<PreviewSessionManifest> listed_manifest(PreviewSessionManifest manifest) {
  if (!is_export_status(manifest.status)) {
    return manifest;
  }
  const SessionLock lock(manifest.session_id);
  // Read again under the lock: the export may have ended since.
  if (auto current = load_manifest(manifest.session_id)) {
    manifest = std::move(*current);
  }
  if (is_export_status(manifest.status) && !lock.export_running()) {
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

// Whether opening the session could find a copy of the book to open: the draft, the committed
// snapshot or the working copy, each judged as opening judges it as far as its manifest and its
// page listing tell (copy_may_open). `working`: the working manifest when it has just been read.
bool may_open(const SessionDirectory& session, const PreviewSessionManifest* working) {
  return copy_may_open(session.session_id, "", working) ||
         copy_may_open(session.session_id, kDraftDirName) ||
         copy_may_open(session.session_id, kCommittedDirName);
}

// A session that cannot be opened is listed as "corrupt" rather than as a book that fails.
PreviewSessionSummary checked(PreviewSessionSummary summary, const SessionDirectory& session,
                              const PreviewSessionManifest* working = nullptr) {
  if (summary.status == PreviewStatus::Ready && !may_open(session, working)) {
    summary.status = PreviewStatus::Corrupt;
  }
  return summary;
}

// What a prepared session whose every manifest is damaged is listed as: its directory name is
// all that is left of it (the program names sessions by their history id).
std::optional<PreviewSessionSummary> unreadable_summary(const SessionDirectory& session) {
  for (const char* entry : {kManifestFileName, kCommittedDirName, kDraftDirName}) {
    if (session_entry_type(session.path, entry) != std::filesystem::file_type::not_found) {
      PreviewSessionSummary summary;
      summary.session_id = session.session_id;
      summary.history_id = session.session_id;
      summary.status = PreviewStatus::Corrupt;
      return summary;
    }
  }
  return std::nullopt;
}

std::optional<PreviewSessionSummary> listed_summary(const SessionDirectory& session) {
  if (auto manifest = load_manifest(session.session_id)) {
    // A process end between the manifest's save and the end of the preparation left these.
    remove_preparation_files(session.path);
    auto listed = listed_manifest(std::move(*manifest));
    if (!listed) {
      return std::nullopt;
    }
    auto summary = summary_from_manifest(*listed, false);
    if (!summary) {
      return std::nullopt;
    }
    return checked(std::move(*summary), session, &*listed);
  }
  // A damaged working manifest: a snapshot still describes the book, and opening the session
  // restores the working copy from it.
  for (const char* tree : {kCommittedDirName, kDraftDirName}) {
    if (auto snapshot = load_tree_manifest(session.session_id, tree)) {
      return checked(summary_from_manifest_at(*snapshot, false, session.path / tree, session.path),
                     session);
    }
  }
  if (auto checkpoint = load_preparing_checkpoint_at(session.path, session.session_id)) {
    return summary_from_checkpoint(*checkpoint);
  }
  return unreadable_summary(session);
}

}  // namespace

infrastructure::Result<std::vector<PreviewSessionSummary>> list_preview_sessions() {
  auto sessions = session_directories();
  if (!sessions) {
    return infrastructure::fail(std::move(sessions.error()));
  }
  std::vector<PreviewSessionSummary> summaries;
  for (const SessionDirectory& session : *sessions) {
    if (auto summary = listed_summary(session)) {
      summaries.push_back(std::move(*summary));
    }
  }
  sort_newest_first(summaries);
  return summaries;
}

}  // namespace tessarine::pdf::preview
