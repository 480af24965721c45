/*
 * Copies a box out of a BGRA render row by row, reordering each pixel to RGBA on the way. The box
 * and the buffer size are checked before the output is touched, so a failed cut leaves the picture
 * as it was, and the copy loops need no bounds checks.
 */
#include "image_rebuild/crop.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace tessarine::image_rebuild::crop {
using infrastructure::AppError;
using infrastructure::fail;

infrastructure::Result<RgbaImage> crop_pdfium_bitmap(const pdf::RenderedBitmap& bitmap,
                                                     const bbox::PixelBox& box) {
  RgbaImage picture;
  if (auto cut = crop_pdfium_bitmap_into(bitmap, box, picture); !cut) {
    return fail(cut.error());
  }
  return picture;
}

infrastructure::Result<void> crop_pdfium_bitmap_into(const pdf::RenderedBitmap& bitmap,
                                                     const bbox::PixelBox& box,
                                                     RgbaImage& picture) {
  if (box.right > bitmap.width || box.bottom > bitmap.height) {
    return fail(AppError::processing(
        fmt::format("Crop bbox ({}, {}) - ({}, {}) exceeds bitmap bounds ({}x{})", box.left,
                    box.top, box.right, box.bottom, bitmap.width, bitmap.height)));
  }
  if (box.right <= box.left || box.bottom <= box.top) {
    return fail(AppError::processing("Crop bbox width or height is zero"));
  }
  const std::size_t stride = std::size_t{bitmap.width} * 4;
  // The checks above imply a width of at least 1, so the division is defined, and dividing avoids
  // an overflowing product. For 10 x 10, 400 bytes give 10 rows and pass; 399 give 9 and fail.
  if (bitmap.bgra.size() / 4 / bitmap.width < bitmap.height) {
    return fail(AppError::processing(
        fmt::format("Rendered bitmap holds {} bytes, fewer than its size {}x{} needs",
                    bitmap.bgra.size(), bitmap.width, bitmap.height)));
  }
  picture.width = box.right - box.left;
  picture.height = box.bottom - box.top;
  picture.layout = converter::image_codec::PixelLayout::Rgba8;
  picture.pixels.resize(std::size_t{picture.width} * picture.height * 4);
  std::uint8_t* out = picture.pixels.data();
  for (std::uint32_t y = box.top; y < box.bottom; ++y) {
    const std::uint8_t* in = bitmap.bgra.data() + y * stride + std::size_t{box.left} * 4;
    // Whole pixels at a time (swapping the first and third byte), which the compiler vectorises.
    static_assert(std::endian::native == std::endian::little);
    for (std::uint32_t x = 0; x < picture.width; ++x, in += 4, out += 4) {
      std::uint32_t pixel;
      // Copied through memcpy because a byte buffer cannot be read through a 32-bit pointer
      // without breaking aliasing rules.
      std::memcpy(&pixel, in, 4);
      // Bytes 11 22 33 FF load as 0xFF332211 and become 0xFF112233, stored as 33 22 11 FF; green
      // and alpha stay in place.
      pixel = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
      std::memcpy(out, &pixel, 4);
    }
  }
  return {};
}

}  // namespace tessarine::image_rebuild::crop
