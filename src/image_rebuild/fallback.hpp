// Storing the pictures of an OCR page read again with its images embedded (the page fallback):
// each image's data URL or Base64 text is decoded (PNG, JPEG or WebP), turned into 8-bit RGBA
// and stored like a locally rebuilt picture, marked as degraded quality. Blocking file I/O.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "image_rebuild/types.hpp"
#include "infrastructure/error.hpp"
#include "ocr/dto.hpp"

namespace tessarine::image_rebuild::fallback {

// The Base64 part of an embedded image text: after "data:", the text between the first comma
// and the next one (or the end); a "data:" text without a comma, or any other text, whole.
std::string_view fallback_payload(std::string_view data);

// The page's pictures in the order of its images (empty for a page without images).
// Errors (Processing): "Fallback failed: Page {} image {} has no base64 payload"; "Fallback
// failed: base64 decode error for Page {} image {}: {}"; "Fallback failed: image decode error
// for Page {} image {}: {}"; and the errors of storing a picture.
infrastructure::Result<std::vector<RebuiltImage>> fetch_and_save_page_fallback_images(
    const ocr::dto::OcrPage& page, const std::filesystem::path& images_dir);

}  // namespace tessarine::image_rebuild::fallback
