// Page access for the preview editor: fetch a page with its local images inlined as data URLs,
// store an edited page after checking it is the same page with already-safe HTML, and find a
// page by its number in the source PDF. Also the two resource helpers the summaries and the
// export share. Nothing is cached: each call reads the manifest and the page files anew.
// Blocking file work; no locks (the manifest's status keeps editors and exports apart).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"
#include "pdf/preview/records.hpp"

namespace tessarine::pdf::preview {

struct SavePreviewPageRequest {
  std::string session_id;
  PreviewPage page;
};

// Reads `{"session_id": ..., "page": {...}}` by the record reader rules.
std::expected<SavePreviewPageRequest, std::string> save_page_request_from_json(
    const nlohmann::json& value);

// Errors: BadRequest "Preview page is out of range"; the store's errors.
infrastructure::Result<PreviewPage> get_preview_page(std::string_view session_id,
                                                     std::uint64_t page_index);

// Errors: BadRequest "Preview session is not editable", "Preview page is out of range",
// "Preview block count changed", "Preview block identity changed", "Invalid preview block
// content"; the store's errors. Fails before writing anything unless the manifest save fails
// after the page was written.
infrastructure::Result<void> save_preview_page(SavePreviewPageRequest request);

// The lowest page index whose source page number matches. Errors: NotFound "PDF page {} is not
// part of this book"; the store's errors.
infrastructure::Result<std::uint64_t> find_preview_page_index(std::string_view session_id,
                                                              std::uint32_t source_page_number);

// `base`/`relative` when `relative` is a relative path without ".." or root parts that names
// an existing regular file inside `base`, reached without following any link below `base`;
// nothing otherwise.
std::optional<std::filesystem::path> safe_relative_resource(const std::filesystem::path& base,
                                                            std::string_view relative);

// "data:{mime};base64,{bytes}" for jpg/jpeg, png, gif, webp and svg files (extension, ASCII
// case-insensitive). Errors: FileOperation "Unsupported preview image", "Failed to read
// preview image: {}".
infrastructure::Result<std::string> file_data_url(const std::filesystem::path& path);

}  // namespace tessarine::pdf::preview
