// Checks, before the book's Markdown goes on, that every picture the OCR reported exists on
// disk as a complete, readable PNG of the size the rebuild recorded. Reads files only; never
// repairs or deletes. Blocking file I/O; no shared state.
#pragma once

#include <cstdint>
#include <span>

#include "image_rebuild/types.hpp"
#include "infrastructure/error.hpp"
#include "ocr/dto.hpp"

namespace tessarine::document::asset_audit {

inline constexpr std::uint64_t kPngDecodeMemoryLimit = 536'870'912;  // 512 MiB

struct AssetAuditSummary {
  std::uint64_t total = 0;     // pictures examined
  std::uint64_t local = 0;     // cut from the PDF render
  std::uint64_t fallback = 0;  // taken from the OCR's embedded data
  image_rebuild::RebuildStatus status = image_rebuild::RebuildStatus::Success;
};

// Walks every image of every page in order; the first failing check ends the audit with a
// Processing error "Asset audit failed: ..." naming the page and image or the file.
// Status: CompletedWithWarning when any picture is a fallback one, else Success.
infrastructure::Result<AssetAuditSummary> audit_all_image_assets(
    std::span<const ocr::dto::OcrPage> pages, const image_rebuild::RebuildMap& images);

}  // namespace tessarine::document::asset_audit
