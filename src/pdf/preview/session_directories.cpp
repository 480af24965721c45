/*
 * Lists the session directories on disk and supplies two helpers for building session lists from
 * them. The listing filters entries by type and name alone and opens no manifest, so a listed
 * session may still turn out to be unreadable. committed_manifest reads and checks the snapshot's
 * manifest for one such directory, and sort_newest_first orders the finished summaries.
 */
#include "pdf/preview/session_directories.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {

namespace fs = std::filesystem;

infrastructure::Result<std::vector<SessionDirectory>> session_directories() {
  const fs::path root = preview_sessions_dir();
  std::error_code error;
  const auto info = fs::status(root, error);
  if (error || !fs::exists(info)) {
    return std::vector<SessionDirectory>{};
  }
  fs::directory_iterator entries(root, error);
  if (error) {
    return infrastructure::fail(infrastructure::AppError::file_operation(
        fmt::format("Failed to list preview sessions: {}", error.message())));
  }
  std::vector<SessionDirectory> sessions;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    // Kept apart from the loop's own error: an entry whose type cannot be read does not have the
    // type directory and is skipped, and the listing goes on.
    std::error_code type_error;
    std::string name = entries->path().filename().string();
    if (entries->symlink_status(type_error).type() != fs::file_type::directory ||
        !infrastructure::is_valid_utf8(name) || !is_session_id(name)) {
      continue;
    }
    sessions.push_back({entries->path(), std::move(name)});
  }
  return sessions;
}

std::optional<PreviewSessionManifest> committed_manifest(const fs::path& session_dir,
                                                         std::string_view session_id) {
  auto text = read_session_file(session_dir, fs::path(kCommittedDirName) / kManifestFileName);
  if (!text) {
    return std::nullopt;
  }
  // Malformed text, another schema version and a foreign session id all end up as nothing here, so
  // the caller cannot tell them from a missing file.
  auto manifest = parse_manifest(*text, session_id);
  if (!manifest) {
    return std::nullopt;
  }
  return std::move(*manifest);
}

void sort_newest_first(std::vector<PreviewSessionSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const PreviewSessionSummary& a, const PreviewSessionSummary& b) {
                     // The comparison has to stay strict: with >= two equal times would each come
                     // before the other, which std::stable_sort does not allow. Times 5, 9, 5
                     // become 9, then the two fives as listed.
                     return a.updated_at > b.updated_at;
                   });
}

}  // namespace tessarine::pdf::preview
