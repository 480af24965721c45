// DatabaseManager: the local store (tessarine.db) behind a pool of SQLite connections, with
// the operations on the conversion history and the library of generated books.
// One instance per process, shared by std::shared_ptr; every operation is blocking, safe to
// call from any thread, and runs its statements one at a time on a pooled connection (no
// transaction spans two statements). Failures are AppError::Internal with the operation's
// prefix and the database's text, or AppError::NotFound for an id that names no row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/error.hpp"
#include "storage/connection_pool.hpp"
#include "storage/library_records.hpp"

namespace tessarine::storage {

using infrastructure::Result;

// tessarine.db in the product's data directory, else in ~/.tessarine, else in the current
// directory; AppError::Internal when none can be determined.
Result<std::filesystem::path> database_path();

// "sqlite:" + path (UTF-8, invalid sequences replaced) + "?mode=rwc"; shown, never parsed.
std::string database_url(const std::filesystem::path& path);

inline constexpr int kBusyTimeoutMs = 5000;

// What a library deletion did about the book's file, when it was asked to delete it.
enum class DeletedEbookFile {
  NotKept,    // removed, already gone, not asked for, or logged when it could not be removed
  KeptInUse,  // another library row names the same path: the file stays
};

class DatabaseManager {
 public:
  // Start-up: locates the file, creates its directory, connects and migrates, printing the
  // progress lines to standard output (the connection error's detail to standard error).
  static Result<std::shared_ptr<DatabaseManager>> open();
  // The same steps for a given file (start-up calls it after locating the file).
  static Result<std::shared_ptr<DatabaseManager>> open_at(const std::filesystem::path& path,
                                                          PoolOptions options = {});

  // Returns the new row's id. `completed_at` is now for status "success" or "failed", else NULL.
  Result<std::string> add_conversion_history(std::string_view title,
                                             std::string_view conversion_type,
                                             const std::optional<std::string>& source_draft_id,
                                             const std::optional<std::string>& file_path,
                                             const std::optional<std::string>& filename,
                                             std::string_view status,
                                             const std::optional<std::string>& error_message);
  // Overwrites path, file name and error message (NULL when absent), status and completed_at.
  Result<void> update_conversion_history(std::string_view id, std::string_view status,
                                         const std::optional<std::string>& file_path,
                                         const std::optional<std::string>& filename,
                                         const std::optional<std::string>& error_message);
  Result<void> update_conversion_history_title(std::string_view id, std::string_view title);
  // Newest first; a limit appends "LIMIT n" (0: none, negative: all).
  Result<std::vector<ConversionHistory>> get_conversion_history(std::optional<std::int64_t> limit);
  Result<ConversionStatistics> get_conversion_statistics();

  // Records the file's current size (NULL when it cannot be examined); returns the new id.
  Result<std::string> add_ebook_to_library(std::string_view title, std::string_view source_format,
                                           std::string_view file_path, std::string_view filename,
                                           const std::optional<std::string>& history_id);
  // The EPUB paths that are one conversion's own: its history row or its library rows record
  // them, and no other book's row names the same file, nor a name equal but for case in the same
  // folder, as a folder that folds case takes it (each once, in no particular order).
  Result<std::vector<std::string>> book_file_paths(std::string_view history_id);
  // Updates the oldest library row of the history row, or adds one; returns its id.
  Result<std::string> upsert_ebook_for_history(std::string_view history_id, std::string_view title,
                                               std::string_view file_path,
                                               std::string_view filename);
  Result<std::vector<EbookLibraryItem>> get_ebooks_library(std::optional<std::int64_t> limit);
  // Lower-cases the query (full Unicode) and matches it with LIKE against the ASCII-lowered
  // title, file name and notes; "%" and "_" in the query stay wildcards.
  Result<std::vector<EbookLibraryItem>> search_ebooks(std::string_view query);
  Result<void> update_ebook_favorite(std::string_view id, bool is_favorite);
  Result<void> update_ebook_tags(std::string_view id, const std::vector<std::string>& tags);
  Result<void> update_ebook_notes(std::string_view id, const std::optional<std::string>& notes);
  Result<void> update_ebook_last_accessed(std::string_view id);
  // Deletes the row, then (when asked and the row had a path) the file; a file that cannot be
  // removed is only logged, and a file that another library row names is kept.
  Result<DeletedEbookFile> delete_ebook_from_library(std::string_view id, bool delete_file);

  ConnectionPool& pool() { return pool_; }

  DatabaseManager(const std::filesystem::path& path, PoolOptions options);

 private:
  ConnectionPool pool_;
};

}  // namespace tessarine::storage
