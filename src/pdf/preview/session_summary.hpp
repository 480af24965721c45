// What the interface and the history list see of a preview session, built from its manifest or
// from its preparation checkpoint. Built per answer and never stored. Blocking file reads (the
// cover, the images folder); safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/error.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/records.hpp"

namespace tessarine::pdf::preview {

// Field order is the key order of the compact JSON answer.
struct PreviewSessionSummary {
  std::string session_id;
  std::string history_id;
  std::string title;
  std::optional<std::string> author;
  std::uint64_t page_count = 0;
  std::uint32_t first_source_page = 0;
  std::int64_t updated_at = 0;
  PreviewStatus status = PreviewStatus::Ready;
  std::vector<PreviewChapter> chapters;
  PreviewStyleOptions style;
  std::optional<std::string> cover_data_url;
  std::optional<std::string> cover_default_directory;

  bool operator==(const PreviewSessionSummary&) const = default;
};

nlohmann::ordered_json to_json(const PreviewSessionSummary& summary);

// Errors: those of validated_session_dir for the manifest's session id.
infrastructure::Result<PreviewSessionSummary> summary_from_manifest(
    const PreviewSessionManifest& manifest, bool include_cover);

// `cover_base` resolves `cover_file`; `images_base`/images is looked at for the cover chooser's
// default folder. Never fails: a missing or unsafe cover only leaves cover_data_url null.
PreviewSessionSummary summary_from_manifest_at(const PreviewSessionManifest& manifest,
                                               bool include_cover,
                                               const std::filesystem::path& cover_base,
                                               const std::filesystem::path& images_base);

// A session still being prepared: "corrupt" when a raw checkpoint has lost its page copy.
PreviewSessionSummary summary_from_checkpoint(const PreparingPreviewCheckpoint& checkpoint);

}  // namespace tessarine::pdf::preview
