// Mapping an OCR image box (OCR pixels) onto the pixels of the page render it is cut from.
// Pure; thread-safe. Box corners come from the network, so every step saturates.
#pragma once

#include <cstdint>

#include "infrastructure/error.hpp"
#include "ocr/page_dimensions.hpp"

namespace tessarine::image_rebuild::bbox {

// Half-open box: columns [left, right), rows [top, bottom).
struct PixelBox {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;
  std::uint32_t bottom = 0;

  bool operator==(const PixelBox&) const = default;
};

// Scales the box by bitmap size / OCR size, widening to whole pixels (floor the top-left,
// ceiling the bottom-right) and clamping to the bitmap.
// Errors (Processing): "Mistral dimensions cannot be zero during bbox mapping";
// "Mapped local bbox is zero or inverted: ({}, {}) -> ({}, {})".
infrastructure::Result<PixelBox> map_bbox_to_bitmap(const PixelBox& ocr_box,
                                                    const ocr::dto::OcrPageDimensions& dimensions,
                                                    std::uint32_t bitmap_width,
                                                    std::uint32_t bitmap_height);

// The OCR box of a picture grown by a 3-pixel margin, kept within the OCR page: the top-left
// corner stops at 0, the bottom-right at the page size (a negative corner counts as beyond it).
PixelBox box_with_margin(std::int32_t top_left_x, std::int32_t top_left_y,
                         std::int32_t bottom_right_x, std::int32_t bottom_right_y,
                         const ocr::dto::OcrPageDimensions& dimensions);

}  // namespace tessarine::image_rebuild::bbox
