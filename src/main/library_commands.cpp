/*
 * Turns the results of DatabaseManager calls into command answers: JSON on success, a prefixed
 * error text on failure. Reads that return rows go through one helper and updates without a value
 * through another, while commands whose answer has its own shape build it themselves. Nothing is
 * cached here, so each command reads the database afresh. The PDF history command is the one that
 * combines several reads, and it stops at the first that fails.
 */
#include "main/library_commands.hpp"

#include <fmt/format.h>

namespace tessarine::app {

namespace {

// The format arrives as a parameter, so fmt::runtime is needed and the compiler cannot check it.
// Pass a literal with one "{}" for the error text; a malformed format throws fmt::format_error
// when the failure happens, not at build time.
std::unexpected<std::string> failure(std::string_view prefix_format,
                                     const infrastructure::AppError& error) {
  return std::unexpected(fmt::format(fmt::runtime(prefix_format), error.display()));
}

// Works for each result type that has a storage::to_json overload; a new row type needs one before
// it can be answered this way.
template <class T>
CommandResult answer(const infrastructure::Result<T>& result, std::string_view prefix_format) {
  if (!result) {
    return failure(prefix_format, result.error());
  }
  return storage::to_json(*result);
}

// For calls that return no value: the success text itself becomes the answer, as a JSON string.
CommandResult confirm(const infrastructure::Result<void>& result, std::string_view prefix_format,
                      const char* success) {
  if (!result) {
    return failure(prefix_format, result.error());
  }
  return nlohmann::ordered_json(success);
}

}  // namespace

CommandResult get_conversion_statistics(storage::DatabaseManager& database) {
  const auto statistics = database.get_conversion_statistics();
  if (!statistics) {
    return failure("Failed to get statistics: {}", statistics.error());
  }
  // The three numbers are told apart by position alone, so their order is part of the answer: 12
  // conversions with 9 successes and 3 failures give [12, 9, 3].
  return nlohmann::ordered_json::array(
      {statistics->total, statistics->success, statistics->failed});
}

CommandResult get_ebooks_library(storage::DatabaseManager& database,
                                 std::optional<std::int64_t> limit) {
  // The limit is handed on as it came, absent or negative values included; its meaning is left to
  // the database call.
  return answer(database.get_ebooks_library(limit), "Failed to get ebooks library: {}");
}

CommandResult get_conversion_history(storage::DatabaseManager& database,
                                     std::optional<std::int64_t> limit) {
  return answer(database.get_conversion_history(limit), "Failed to get conversion history: {}");
}

CommandResult get_pdf_history_items(storage::DatabaseManager& database,
                                    const PreviewSessionSources& previews,
                                    std::optional<std::int64_t> limit) {
  // Read without the limit, because the join drops rows that have nothing to show. With a limit of
  // 10 applied here, ten recent failed rows could use it up and hide older books.
  const auto history = database.get_conversion_history(std::nullopt);
  if (!history) {
    return failure("Failed to get conversion history: {}", history.error());
  }
  // Also read in full, so that a history row finds its book however old that book is.
  const auto library = database.get_ebooks_library(std::nullopt);
  if (!library) {
    return failure("Failed to get generated books: {}", library.error());
  }
  const auto sessions = previews.list_sessions();
  if (!sessions) {
    return failure("Failed to get editable books: {}", sessions.error());
  }
  // The checkpoint test is passed as a function, not as a list, so it is run only for rows that
  // have no session. The limit takes effect at the end of the join.
  const auto items =
      join_pdf_history(*history, *library, *sessions, previews.has_recovery_checkpoint, limit);
  auto out = nlohmann::ordered_json::array();
  for (const PdfHistoryItem& item : items) {
    out.push_back(to_json(item));
  }
  return out;
}

CommandResult update_ebook_favorite(storage::DatabaseManager& database, const std::string& ebook_id,
                                    bool is_favorite) {
  return confirm(database.update_ebook_favorite(ebook_id, is_favorite),
                 "Failed to update favorite: {}", "Ebook favorite status updated successfully");
}

CommandResult update_ebook_tags(storage::DatabaseManager& database, const std::string& ebook_id,
                                const std::vector<std::string>& tags) {
  return confirm(database.update_ebook_tags(ebook_id, tags), "Failed to update tags: {}",
                 "Ebook tags updated successfully");
}

CommandResult update_ebook_notes(storage::DatabaseManager& database, const std::string& ebook_id,
                                 const std::optional<std::string>& notes) {
  return confirm(database.update_ebook_notes(ebook_id, notes), "Failed to update notes: {}",
                 "Ebook notes updated successfully");
}

CommandResult update_ebook_last_accessed(storage::DatabaseManager& database,
                                         const std::string& ebook_id) {
  return confirm(database.update_ebook_last_accessed(ebook_id),
                 "Failed to update last accessed: {}", "Ebook last accessed updated successfully");
}

CommandResult delete_ebook_from_library(storage::DatabaseManager& database,
                                        const std::string& ebook_id, bool delete_file) {
  // The result says what became of the file as well, so success has two texts; values other than
  // KeptInUse get the plain one.
  const auto deleted = database.delete_ebook_from_library(ebook_id, delete_file);
  if (!deleted) {
    return failure("Failed to delete ebook: {}", deleted.error());
  }
  if (*deleted == storage::DeletedEbookFile::KeptInUse) {
    return nlohmann::ordered_json(
        "Ebook deleted from library successfully; the file was kept because another library "
        "entry uses it");
  }
  return nlohmann::ordered_json("Ebook deleted from library successfully");
}

// The query goes on unchanged, an empty one included; no matching rule is applied here.
CommandResult search_ebooks(storage::DatabaseManager& database, const std::string& query) {
  return answer(database.search_ebooks(query), "Failed to search ebooks: {}");
}

}  // namespace tessarine::app
