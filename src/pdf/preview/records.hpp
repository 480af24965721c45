// The records of a preview session: the manifest (`session.json`), its status, typography and
// table of contents, and the page files with their blocks.
//
// Each record has one reader and two writers. The reader takes a parsed JSON value (a command
// argument) or file text; keys may come in any order, unknown keys are ignored, a required key
// that is missing or a number that does not fit its field is an error, optional keys may be
// missing or null. In file text a key given twice is an error too. The writers give the same
// keys in the same order: pretty (two-space indentation, no final line break) for files,
// compact for the command interface; optional values are written as null.
// Reader errors are the JSON reader's plain texts; callers wrap them into their AppError.
// Plain values; safe to use from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarine::pdf::preview {

inline constexpr std::uint32_t kManifestSchemaVersion = 1;

enum class PreviewStatus : std::uint8_t { Preparing, Ready, Finalizing, Exported, Corrupt };

// "preparing", "ready", "finalizing", "exported", "corrupt".
std::string_view status_name(PreviewStatus status) noexcept;
std::optional<PreviewStatus> parse_status(std::string_view name) noexcept;

struct PreviewStyleOptions {
  std::string font_family = "serif";
  std::uint16_t font_size = 100;  // per cent
  float line_height = 1.6f;

  bool operator==(const PreviewStyleOptions&) const = default;
};

struct PreviewChapter {
  std::uint64_t block_order = 0;  // derived from the target block on validation
  std::string id;
  std::uint64_t page_index = 0;
  std::string block_id;
  std::string title;
  std::uint8_t level = 1;  // 1 to 3 once validated

  bool operator==(const PreviewChapter&) const = default;
};

struct PreviewBlock {
  std::string id;  // "page-{page_index}-block-{order}"
  std::uint64_t order = 0;
  std::string kind;  // "other", "paragraph", "heading", "list", "table" or "image"
  std::string preview_html;
  std::string export_html;  // blank: left out of the export
  std::string plain_text;
  std::optional<std::uint8_t> heading_level;

  bool operator==(const PreviewBlock&) const = default;
};

// Stored as pages/page_{page_index:05}.json.
struct PreviewPage {
  std::uint64_t page_index = 0;
  std::uint32_t source_page_number = 0;  // 1-based page of the source PDF
  bool excluded = false;
  std::vector<PreviewBlock> blocks;

  bool operator==(const PreviewPage&) const = default;
};

// Field order is the key order of session.json.
struct PreviewSessionManifest {
  bool is_sample = false;
  std::uint32_t schema_version = kManifestSchemaVersion;
  std::string session_id;
  std::string title;
  std::optional<std::string> author;
  std::string source_pdf_path;
  std::uint32_t start_page = 0;
  std::uint32_t end_page = 0;
  std::uint64_t page_count = 0;
  std::int64_t created_at = 0;  // Unix seconds, UTC
  std::int64_t updated_at = 0;  // written as given, never stamped by the writer
  PreviewStatus status = PreviewStatus::Ready;
  std::vector<PreviewChapter> chapters;
  PreviewStyleOptions style;
  std::optional<std::string> cover_file;  // "cover/cover.jpg" or "cover/cover.png"
  std::string history_id;
  std::optional<std::string> credit_job_id;

  bool operator==(const PreviewSessionManifest&) const = default;
};

nlohmann::ordered_json to_json(PreviewStatus status);
nlohmann::ordered_json to_json(const PreviewStyleOptions& style);
nlohmann::ordered_json to_json(const PreviewChapter& chapter);
nlohmann::ordered_json to_json(const PreviewBlock& block);
nlohmann::ordered_json to_json(const PreviewPage& page);
nlohmann::ordered_json to_json(const PreviewSessionManifest& manifest);

// Records in their order, each in its own JSON form.
template <typename Record>
nlohmann::ordered_json to_json_array(const std::vector<Record>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Record& record : records) {
    out.push_back(to_json(record));
  }
  return out;
}

std::expected<PreviewStatus, std::string> status_from_json(const nlohmann::json& value);
std::expected<PreviewStyleOptions, std::string> style_from_json(const nlohmann::json& value);
std::expected<PreviewChapter, std::string> chapter_from_json(const nlohmann::json& value);
std::expected<std::vector<PreviewChapter>, std::string> chapters_from_json(
    const nlohmann::json& value);
std::expected<PreviewBlock, std::string> block_from_json(const nlohmann::json& value);
std::expected<PreviewPage, std::string> page_from_json(const nlohmann::json& value);
std::expected<PreviewSessionManifest, std::string> manifest_from_json(const nlohmann::json& value);

// File text readers, with repeated keys refused. Pages are read without an intermediate JSON
// tree (page_file_reader.cpp), since whole-book operations read every page file.
std::expected<PreviewPage, std::string> page_from_text(std::string_view text);
std::expected<PreviewSessionManifest, std::string> manifest_from_text(std::string_view text);

}  // namespace tessarine::pdf::preview
