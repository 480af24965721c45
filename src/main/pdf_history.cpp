/*
 * Joins history rows with their library books and preview sessions into one list, newest first,
 * and turns its items into JSON. Two maps keyed by history id find the partners of a row without
 * rescanning the lists. Their keys and pointers borrow from the input vectors, which must stay
 * unchanged while the join runs; the finished items own their data. A row with no session, book or
 * recovery checkpoint is left out.
 */
#include "main/pdf_history.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "infrastructure/json_or_null.hpp"

namespace tessarine::app {

namespace {

// A plain cast would wrap a negative value, turning -1 into 18446744073709551615; it becomes 0
// instead.
std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// The error_code overload makes a missing or unreachable path answer false instead of throwing and
// ending the whole listing.
bool is_regular_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);  // follows symbolic links
}

}  // namespace

nlohmann::ordered_json to_json(const PdfHistoryItem& item) {
  nlohmann::ordered_json out;
  out["id"] = item.id;
  out["session_id"] = infrastructure::json_or_null(item.session_id);
  out["title"] = item.title;
  out["created_at"] = item.created_at;
  out["generated"] = item.generated;
  out["file_path"] = infrastructure::json_or_null(item.file_path);
  out["filename"] = infrastructure::json_or_null(item.filename);
  out["file_size"] = infrastructure::json_or_null(item.file_size);
  return out;
}

// The default-constructed result is a success holding an empty list, so the history still loads
// from the library alone.
PreviewSessionSources no_preview_sessions() {
  return {
      [] { return infrastructure::Result<std::vector<PreviewSessionLink>>(); },
      [](std::string_view) { return false; },
  };
}

std::vector<PdfHistoryItem> join_pdf_history(
    const std::vector<storage::ConversionHistory>& history,
    const std::vector<storage::EbookLibraryItem>& library,
    const std::vector<PreviewSessionLink>& sessions,
    const std::function<bool(std::string_view)>& has_checkpoint,
    std::optional<std::int64_t> limit) {
  // Later entries replace earlier ones: the least recently updated session and the oldest
  // library row of a history row win.
  std::unordered_map<std::string_view, const PreviewSessionLink*> session_of;
  for (const PreviewSessionLink& session : sessions) {
    session_of[session.history_id] = &session;
  }
  std::unordered_map<std::string_view, const storage::EbookLibraryItem*> book_of;
  for (const storage::EbookLibraryItem& book : library) {
    // Books without a history id belong to no row and would have no key in the map.
    if (book.conversion_history_id) {
      book_of[*book.conversion_history_id] = &book;
    }
  }

  std::vector<PdfHistoryItem> items;
  for (const storage::ConversionHistory& row : history) {
    const auto session_found = session_of.find(row.id);
    const PreviewSessionLink* session =
        session_found != session_of.end() ? session_found->second : nullptr;
    const auto book_found = book_of.find(row.id);
    const storage::EbookLibraryItem* book =
        book_found != book_of.end() ? book_found->second : nullptr;
    // Short-circuits: the checkpoint test does not run for a row whose session was found.
    const bool checkpoint = session == nullptr && has_checkpoint(row.id);
    if (session == nullptr && book == nullptr && !checkpoint) {
      continue;
    }

    PdfHistoryItem item;
    item.id = row.id;
    if (session != nullptr) {
      item.session_id = session->session_id;
    } else if (checkpoint) {
      item.session_id = row.id;  // the id names the session directory being recovered
    }
    // The session's title wins, then the book's, then the one stored when the conversion began.
    item.title = session != nullptr ? session->title : book != nullptr ? book->title : row.title;
    item.created_at = non_negative(row.created_at);
    // With a book present only its path is tried; the row's own path counts when there is no book.
    const std::optional<std::string> candidate =
        book != nullptr ? std::optional<std::string>(book->file_path) : row.file_path;
    // The path is given out only if the file exists now. A book whose file was moved away is
    // listed with generated false and no path, but keeps its filename.
    if (candidate && is_regular_file(*candidate)) {
      item.file_path = candidate;
    }
    item.generated = item.file_path.has_value();
    item.filename = book != nullptr ? std::optional<std::string>(book->filename) : row.filename;
    if (book != nullptr && book->file_size) {
      item.file_size = non_negative(*book->file_size);
    }
    items.push_back(std::move(item));
  }

  // Stable, so rows with the same creation time keep the order in which the history came.
  std::stable_sort(
      items.begin(), items.end(),
      [](const PdfHistoryItem& a, const PdfHistoryItem& b) { return a.created_at > b.created_at; });
  // No limit or a negative one keeps the full list, 0 empties it, and 5 over 3 items changes
  // nothing. The sign is tested before the cast to unsigned.
  if (limit && *limit >= 0 && static_cast<std::uint64_t>(*limit) < items.size()) {
    items.resize(static_cast<std::size_t>(*limit));
  }
  return items;
}

}  // namespace tessarine::app
