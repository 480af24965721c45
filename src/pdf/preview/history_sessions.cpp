#include "pdf/preview/history_sessions.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"
#include "pdf/preview/store_files.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;

std::optional<PreviewSessionSummary> history_summary(const fs::path& dir,
                                                     const std::string& session_id) {
  std::error_code error;
  if (!fs::is_regular_file(dir / kManifestFileName, error)) {
    auto checkpoint = load_preparing_checkpoint_at(dir, session_id);
    if (!checkpoint) {
      return std::nullopt;
    }
    return summary_from_checkpoint(*checkpoint);
  }
  if (!load_manifest(session_id) || !ensure_committed_snapshot(session_id)) {
    return std::nullopt;
  }
  const fs::path committed = dir / "committed";
  auto text = infrastructure::read_file(committed / kManifestFileName);
  if (!text) {
    return std::nullopt;
  }
  auto manifest = parse_manifest(*text, session_id);
  if (!manifest) {
    return std::nullopt;
  }
  return summary_from_manifest_at(*manifest, false, committed, dir);
}

}  // namespace

infrastructure::Result<std::vector<PreviewSessionSummary>> list_history_preview_sessions() {
  const fs::path root = preview_sessions_dir();
  std::error_code error;
  const auto info = fs::status(root, error);
  if (error || !fs::exists(info)) {
    return std::vector<PreviewSessionSummary>{};
  }
  fs::directory_iterator entries(root, error);
  if (error) {
    return infrastructure::fail(infrastructure::AppError::file_operation(
        fmt::format("Failed to list preview sessions: {}", error.message())));
  }
  std::vector<PreviewSessionSummary> summaries;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) {
      break;
    }
    std::error_code type_error;
    const std::string name = entries->path().filename().string();
    if (entries->symlink_status(type_error).type() != fs::file_type::directory ||
        !infrastructure::is_valid_utf8(name) || !is_session_id(name)) {
      continue;
    }
    if (auto summary = history_summary(entries->path(), name)) {
      summaries.push_back(std::move(*summary));
    }
  }
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const PreviewSessionSummary& a, const PreviewSessionSummary& b) {
                     return a.updated_at > b.updated_at;
                   });
  return summaries;
}

bool has_history_recovery_checkpoint(std::string_view history_id) {
  if (!is_session_id(history_id)) {
    return false;
  }
  std::error_code error;
  return fs::is_regular_file(preview_sessions_dir() / std::string(history_id) / kCheckpointFileName,
                             error);
}

}  // namespace tessarine::pdf::preview
