// The records of the page image rebuild: the key of one book picture, the PNG stored for it,
// the outcome of a run, and the map from key to stored picture that the link rewrite and the
// asset audit read. Plain values; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "conversion/diagnostics.hpp"

namespace tessarine::image_rebuild {

// One picture of the book: the OCR page's index (0-based page of the uploaded PDF) and the
// image id exactly as the OCR page gives it.
struct ImageKey {
  std::uint64_t page_index = 0;
  std::string image_id;

  bool operator==(const ImageKey&) const = default;
};

struct ImageKeyHash {
  std::size_t operator()(const ImageKey& key) const noexcept;
};

// One stored PNG. `path` is the images directory joined with the file name.
struct RebuiltImage {
  ImageKey key;
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool quality_degraded = false;  // taken from the OCR's embedded data, not the PDF render

  bool operator==(const RebuiltImage&) const = default;
};

// The outcome of a run; the diagnostics that report it own the type.
using conversion::diagnostics::rebuild_status_name;
using conversion::diagnostics::RebuildStatus;

// One entry per stored picture; a later picture under the same key replaces the earlier one.
using RebuildMap = std::unordered_map<ImageKey, RebuiltImage, ImageKeyHash>;

// "page-{:04}-img-{:04}.png": the page index and the picture's position on its OCR page.
std::string rebuilt_image_file_name(std::uint64_t page_index, std::size_t position);

}  // namespace tessarine::image_rebuild
