// Rows of the conversion history and of the library of generated books, and their JSON forms
// (compact objects, every key present, absent values as null, keys in column order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarine::storage {

struct ConversionHistory {
  std::string id;
  std::string title;
  std::string conversion_type;
  std::optional<std::string> source_draft_id;
  std::optional<std::string> file_path;
  std::optional<std::string> filename;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
  std::string status;
  std::optional<std::string> error_message;

  bool operator==(const ConversionHistory&) const = default;
};

struct EbookLibraryItem {
  std::string id;
  std::string title;
  std::string original_format;
  std::string file_path;
  std::string filename;
  std::optional<std::int64_t> file_size;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_accessed;
  std::vector<std::string> tags;
  std::optional<std::string> notes;
  bool is_favorite = false;
  std::optional<std::string> conversion_history_id;

  bool operator==(const EbookLibraryItem&) const = default;
};

struct ConversionStatistics {
  std::int64_t total = 0;
  std::int64_t success = 0;
  std::int64_t failed = 0;
};

nlohmann::ordered_json to_json(const ConversionHistory& row);
nlohmann::ordered_json to_json(const EbookLibraryItem& row);
nlohmann::ordered_json to_json(const std::vector<ConversionHistory>& rows);
nlohmann::ordered_json to_json(const std::vector<EbookLibraryItem>& rows);

// The `tags` column: a JSON array of strings, anything else (NULL, empty, not JSON, other
// JSON) reads as no tags.
std::vector<std::string> parse_tags(const std::optional<std::string>& text);

}  // namespace tessarine::storage
