/*
 * Checks one page in a fixed order and returns at the first broken rule, page size first and then
 * each image box. The later checks rest on the earlier ones: the boxes are compared with a size
 * already known to be present, non-zero and within the limit. For a page that passes, every box
 * has 0 <= top-left < bottom-right <= page size on both axes.
 */
#include "ocr/validation.hpp"

#include <fmt/format.h>

namespace tessarine::ocr::validation {
using infrastructure::AppError;
using infrastructure::fail;

infrastructure::Result<void> validate_page_metadata(const dto::OcrPage& page) {
  if (!page.dimensions) {
    return fail(AppError::processing(
        fmt::format("Page {} is missing dimensions in Mistral OCR response", page.index)));
  }
  const std::uint32_t width = page.dimensions->width;
  const std::uint32_t height = page.dimensions->height;
  if (width == 0 || height == 0) {
    return fail(AppError::processing(
        fmt::format("Page {} has invalid dimensions: {}x{}", page.index, width, height)));
  }
  // The limit itself is allowed: a side of 20000 passes and 20001 fails.
  if (width > kMaxPageSide || height > kMaxPageSide) {
    return fail(AppError::processing(
        fmt::format("Page {} dimensions exceed safe threshold: {}x{}", page.index, width, height)));
  }
  for (const dto::OcrImage& image : page.images) {
    if (image.top_left_x < 0 || image.top_left_y < 0) {
      return fail(AppError::processing(
          fmt::format("Page {} image {} top_left coordinate is negative: ({}, {})", page.index,
                      image.id, image.top_left_x, image.top_left_y)));
    }
    // Compared as unsigned, so a negative corner counts as beyond the page.
    if (static_cast<std::uint32_t>(image.bottom_right_x) > width ||
        static_cast<std::uint32_t>(image.bottom_right_y) > height) {
      // A corner on the page's edge is accepted, so 800 fits a width of 800 while 801 fails; -1
      // converts to 4294967295 and fails too.
      return fail(AppError::processing(fmt::format(
          "Page {} image {} bottom_right coordinate exceeds page boundary: ({}, {}) > ({}x{})",
          page.index, image.id, image.bottom_right_x, image.bottom_right_y, width, height)));
    }
    // Equal corners fail as well: a box from x 100 to x 100 has no width.
    if (image.top_left_x >= image.bottom_right_x || image.top_left_y >= image.bottom_right_y) {
      return fail(AppError::processing(fmt::format(
          "Page {} image {} has invalid bounding box: top_left=({}, {}), bottom_right=({}, {})",
          page.index, image.id, image.top_left_x, image.top_left_y, image.bottom_right_x,
          image.bottom_right_y)));
    }
  }
  return {};
}

}  // namespace tessarine::ocr::validation
