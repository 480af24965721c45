// OcrPageDimensions: an OCR page's size in pixels, shared by the wire record (MistralPage) and
// its post-OCR copy (OcrPage).
#pragma once

#include <cstdint>
#include <optional>

namespace tessarine::ocr::dto {

struct OcrPageDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint32_t> dpi;

  bool operator==(const OcrPageDimensions&) const = default;
};

}  // namespace tessarine::ocr::dto
