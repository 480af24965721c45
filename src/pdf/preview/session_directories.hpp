// The session directories under the sessions root as both session lists walk them, and the
// committed snapshot's manifest that they fall back on when the working one is damaged.
// Blocking file reads; no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/preview/records.hpp"
#include "pdf/preview/session_summary.hpp"

namespace tessarine::pdf::preview {

struct SessionDirectory {
  std::filesystem::path path;
  std::string session_id;  // the directory's name
};

// The root's entries that are directories themselves (a link is not followed) and whose name is
// valid UTF-8 and a session id, in the order the system lists them. A missing root gives none.
// Errors: FileOperation "Failed to list preview sessions: {}".
infrastructure::Result<std::vector<SessionDirectory>> session_directories();

// committed/session.json of the session with its identity checked; nothing when it is missing
// or cannot be read.
std::optional<PreviewSessionManifest> committed_manifest(const std::filesystem::path& session_dir,
                                                         std::string_view session_id);

// Most recently updated first; equal times keep their listing order.
void sort_newest_first(std::vector<PreviewSessionSummary>& summaries);

}  // namespace tessarine::pdf::preview
