/*
 * Builds JSON from history and library rows and reads the stored tag text back into strings. Each
 * row overload assigns its keys one by one, and the list overloads share one template that calls
 * the row overload per element, so a row looks the same alone and inside a list.
 */
#include "storage/library_records.hpp"

#include "infrastructure/json_or_null.hpp"

namespace tessarine::storage {

namespace {

template <class Row>
nlohmann::ordered_json list_to_json(const std::vector<Row>& rows) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  auto out = nlohmann::ordered_json::array();
  for (const Row& row : rows) {
    out.push_back(to_json(row));
  }
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const ConversionHistory& row) {
  // ordered_json keeps keys in the order of their first assignment, so moving a line below changes
  // the output.
  nlohmann::ordered_json out;
  out["id"] = row.id;
  out["title"] = row.title;
  out["conversion_type"] = row.conversion_type;
  out["source_draft_id"] = infrastructure::json_or_null(row.source_draft_id);
  out["file_path"] = infrastructure::json_or_null(row.file_path);
  out["filename"] = infrastructure::json_or_null(row.filename);
  out["created_at"] = row.created_at;
  out["completed_at"] = infrastructure::json_or_null(row.completed_at);
  out["status"] = row.status;
  out["error_message"] = infrastructure::json_or_null(row.error_message);
  return out;
}

nlohmann::ordered_json to_json(const EbookLibraryItem& row) {
  nlohmann::ordered_json out;
  out["id"] = row.id;
  out["title"] = row.title;
  out["original_format"] = row.original_format;
  out["file_path"] = row.file_path;
  out["filename"] = row.filename;
  out["file_size"] = infrastructure::json_or_null(row.file_size);
  out["created_at"] = row.created_at;
  out["last_accessed"] = infrastructure::json_or_null(row.last_accessed);
  out["tags"] = row.tags;
  out["notes"] = infrastructure::json_or_null(row.notes);
  out["is_favorite"] = row.is_favorite;
  out["conversion_history_id"] = infrastructure::json_or_null(row.conversion_history_id);
  return out;
}

nlohmann::ordered_json to_json(const std::vector<ConversionHistory>& rows) {
  return list_to_json(rows);
}

nlohmann::ordered_json to_json(const std::vector<EbookLibraryItem>& rows) {
  return list_to_json(rows);
}

std::vector<std::string> parse_tags(const std::optional<std::string>& text) {
  if (!text || text->empty()) {
    return {};
  }
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) {
    return {};  // also the discarded value of text that is not JSON
  }
  std::vector<std::string> tags;
  tags.reserve(parsed.size());
  for (const auto& element : parsed) {
    if (!element.is_string()) {
      // One element of another type drops the whole list: ["a", "b"] gives two tags, but ["a", 1]
      // gives none.
      return {};
    }
    tags.push_back(element.get<std::string>());
  }
  return tags;
}

}  // namespace tessarine::storage
