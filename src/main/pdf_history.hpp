// The history list: history rows joined with their preview session, their library row and the
// file system. Only rows with a session, a library row or a recovery checkpoint are listed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"
#include "storage/library_records.hpp"

namespace tessarine::app {

// One entry of the history list, written with every key present (absent values as null).
struct PdfHistoryItem {
  std::string id;
  std::optional<std::string> session_id;
  std::string title;
  std::uint64_t created_at = 0;
  bool generated = false;  // exactly when file_path is present
  std::optional<std::string> file_path;
  std::optional<std::string> filename;
  std::optional<std::uint64_t> file_size;

  bool operator==(const PdfHistoryItem&) const = default;
};

nlohmann::ordered_json to_json(const PdfHistoryItem& item);

// What the history list needs of a preview session's summary.
struct PreviewSessionLink {
  std::string session_id;
  std::string history_id;
  std::string title;
};

// The preview store's two services the list uses, injected so the join works without it:
// the sessions most recently updated first (or the store's error), and whether a recovery
// checkpoint exists under a history id (never fails).
struct PreviewSessionSources {
  std::function<infrastructure::Result<std::vector<PreviewSessionLink>>()> list_sessions;
  std::function<bool(std::string_view history_id)> has_recovery_checkpoint;
};

// Sources for when no preview store is present: no sessions, no checkpoints.
PreviewSessionSources no_preview_sessions();

// The join. `history` and `library` newest first, `sessions` most recently updated first.
// The result is sorted newest first (stable) and cut to `limit` when it is not negative.
std::vector<PdfHistoryItem> join_pdf_history(
    const std::vector<storage::ConversionHistory>& history,
    const std::vector<storage::EbookLibraryItem>& library,
    const std::vector<PreviewSessionLink>& sessions,
    const std::function<bool(std::string_view)>& has_checkpoint, std::optional<std::int64_t> limit);

}  // namespace tessarine::app
