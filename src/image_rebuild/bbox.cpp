/*
 * Box arithmetic in two steps: corners are first grown by a margin in OCR pixels, then scaled to
 * the pixels of a render. Both steps saturate instead of wrapping, so extreme corners end up on an
 * edge of the page or bitmap. Only the scaling step can fail, when the page has no size or no area
 * of the box is left.
 */
#include "image_rebuild/bbox.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tessarine::image_rebuild::bbox {
using infrastructure::AppError;
using infrastructure::fail;

namespace {

constexpr std::int64_t kMargin = 3;

std::uint32_t clamp_to_u32(double value) {
  // Negated so that NaN, which fails any comparison, is caught too; casting it or an out-of-range
  // double would be undefined behaviour.
  if (!(value > 0)) {
    return 0;  // negative or NaN
  }
  if (value >= 4294967295.0) {
    return 4294967295u;
  }
  return static_cast<std::uint32_t>(value);
}

// A bottom-right corner plus the margin, limited to the page side; a negative sum stands for a
// corner beyond the page, as its unsigned reading would.
std::uint32_t far_edge(std::int32_t corner, std::uint32_t page_side) {
  // Added in 64 bits, since 2147483647 + 3 would overflow a 32-bit corner.
  std::int64_t grown = std::int64_t{corner} + kMargin;
  if (grown < 0 || grown > std::int64_t{page_side}) {
    return page_side;
  }
  return static_cast<std::uint32_t>(grown);
}

// Corner 10 gives 7; corner 2 gives -1, which is raised to 0.
std::uint32_t near_edge(std::int32_t corner) {
  return static_cast<std::uint32_t>(std::max<std::int64_t>(std::int64_t{corner} - kMargin, 0));
}

}  // namespace

PixelBox box_with_margin(std::int32_t top_left_x, std::int32_t top_left_y,
                         std::int32_t bottom_right_x, std::int32_t bottom_right_y,
                         const ocr::dto::OcrPageDimensions& dimensions) {
  return PixelBox{near_edge(top_left_x), near_edge(top_left_y),
                  far_edge(bottom_right_x, dimensions.width),
                  far_edge(bottom_right_y, dimensions.height)};
}

infrastructure::Result<PixelBox> map_bbox_to_bitmap(const PixelBox& ocr_box,
                                                    const ocr::dto::OcrPageDimensions& dimensions,
                                                    std::uint32_t bitmap_width,
                                                    std::uint32_t bitmap_height) {
  if (dimensions.width == 0 || dimensions.height == 0) {
    return fail(AppError::processing("Mistral dimensions cannot be zero during bbox mapping"));
  }
  const double sx = static_cast<double>(bitmap_width) / dimensions.width;
  const double sy = static_cast<double>(bitmap_height) / dimensions.height;
  // With a scale of 1.5, left 7 becomes 10.5 and then 10, and right 21 becomes 31.5 and then 32.
  PixelBox mapped{
      clamp_to_u32(std::floor(ocr_box.left * sx)), clamp_to_u32(std::floor(ocr_box.top * sy)),
      clamp_to_u32(std::ceil(ocr_box.right * sx)), clamp_to_u32(std::ceil(ocr_box.bottom * sy))};
  // Only the far edges are clamped: a near edge at or beyond the bitmap's side then fails the test
  // below.
  mapped.right = std::min(mapped.right, bitmap_width);
  mapped.bottom = std::min(mapped.bottom, bitmap_height);
  if (mapped.left >= mapped.right || mapped.top >= mapped.bottom) {
    return fail(AppError::processing(
        fmt::format("Mapped local bbox is zero or inverted: ({}, {}) -> ({}, {})", mapped.left,
                    mapped.top, mapped.right, mapped.bottom)));
  }
  return mapped;
}

}  // namespace tessarine::image_rebuild::bbox
