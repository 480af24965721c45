// The library and history commands: plain blocking functions over the shared DatabaseManager
// that answer their JSON value or their failure text (a context prefix around the error's
// display text). Safe to run at the same time from several threads; they emit no events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_result.hpp"
#include "main/pdf_history.hpp"
#include "storage/database.hpp"

namespace tessarine::app {

// [total, success, failed]
CommandResult get_conversion_statistics(storage::DatabaseManager& database);
CommandResult get_ebooks_library(storage::DatabaseManager& database,
                                 std::optional<std::int64_t> limit);
CommandResult get_conversion_history(storage::DatabaseManager& database,
                                     std::optional<std::int64_t> limit);
CommandResult get_pdf_history_items(storage::DatabaseManager& database,
                                    const PreviewSessionSources& previews,
                                    std::optional<std::int64_t> limit);
CommandResult update_ebook_favorite(storage::DatabaseManager& database, const std::string& ebook_id,
                                    bool is_favorite);
CommandResult update_ebook_tags(storage::DatabaseManager& database, const std::string& ebook_id,
                                const std::vector<std::string>& tags);
CommandResult update_ebook_notes(storage::DatabaseManager& database, const std::string& ebook_id,
                                 const std::optional<std::string>& notes);
CommandResult update_ebook_last_accessed(storage::DatabaseManager& database,
                                         const std::string& ebook_id);
CommandResult delete_ebook_from_library(storage::DatabaseManager& database,
                                        const std::string& ebook_id, bool delete_file);
CommandResult search_ebooks(storage::DatabaseManager& database, const std::string& query);

}  // namespace tessarine::app
