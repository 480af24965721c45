// The editor's settings panel: title, author, typography, table of contents and cover, all
// validated at once and written into the working manifest; and the two shared validators.
// Validation writes nothing; the cover is written (temporary file and rename) before the
// manifest. Blocking file work; no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"
#include "pdf/preview/records.hpp"
#include "pdf/preview/session_summary.hpp"

namespace tessarine::pdf::preview {

// Covers larger than this are refused before their pixels are decoded.
inline constexpr std::uint64_t kMaxCoverPixels = 100'000'000;

struct UpdatePreviewSettingsRequest {
  std::string session_id;
  std::string title;
  std::optional<std::string> author;
  std::vector<PreviewChapter> chapters;
  PreviewStyleOptions style;
  std::optional<std::string> cover_path;
  bool remove_cover = false;
};

std::expected<UpdatePreviewSettingsRequest, std::string> settings_request_from_json(
    const nlohmann::json& value);

// Errors: BadRequest "Unsupported font family", "Unsupported font size", "Unsupported line
// height" (checked in that order).
infrastructure::Result<void> validate_style(const PreviewStyleOptions& style);

// The chapters with `block_order` taken from their target blocks, sorted by page and block
// order. Reads every page file. Errors: BadRequest "Chapter level must be between 1 and 3",
// "Invalid chapter target", "A block can only be one chapter"; the store's errors.
infrastructure::Result<std::vector<PreviewChapter>> validate_chapters(
    std::string_view session_id, std::uint64_t page_count,
    const std::vector<PreviewChapter>& chapters);
// The same over pages already read, in page order (their position is their index).
infrastructure::Result<std::vector<PreviewChapter>> validate_chapters(
    const std::vector<PreviewPage>& pages, const std::vector<PreviewChapter>& chapters);
// The checks of validate_chapters that the manifest alone answers, in the same order and with
// the same errors: each chapter's level and title, its page below `page_count`, one chapter a
// block. Whether the page holds the block is not looked at; no page is read.
infrastructure::Result<void> check_chapters_within(std::uint64_t page_count,
                                                   const std::vector<PreviewChapter>& chapters);

// Errors: BadRequest "Preview session is not editable", the style and chapter errors, "Book
// title is required", "Book title must be 250 characters or fewer", "Book author must be 250
// characters or fewer", "Unsupported cover image format", "Cover image is too large";
// FileOperation "Failed to open cover image: {}", "Failed to create cover directory: {}",
// "Failed to save cover image: {}"; the store's errors.
infrastructure::Result<PreviewSessionSummary> update_preview_settings(
    UpdatePreviewSettingsRequest request);

}  // namespace tessarine::pdf::preview
