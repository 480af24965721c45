/*
 * Picks a bitmap size within a pixel budget and has PDFium draw a page into a buffer the caller
 * owns. Rendering checks the size, prepares a white background, then creates, draws and destroys a
 * bitmap over that buffer while holding the library lock. The count of white bytes links one
 * render to the next: whitening sets it, and the next render with a valid size uses it up.
 */
#include "pdf/page_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "pdf/document_handles.hpp"

namespace tessarine::pdf {
using infrastructure::AppError;
using infrastructure::fail;

namespace {

constexpr const char* kLogTarget = "tessarine::pdf::page_renderer";

// The negated test also sends NaN to 0. The upper bound is checked before the cast because
// converting a double beyond the integer's range is undefined; the literal rounds to 2^64, so >=
// stops every value that does not fit.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) {
    return 0;
  }
  if (value >= 18446744073709551615.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

std::uint32_t clamped_u32(double value) {
  if (!(value > 0)) {
    return 0;
  }
  if (value >= 4294967295.0) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

AppError render_error(std::string reason) {
  return AppError::processing(fmt::format("Failed to render PDF page bitmap: {}", reason));
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> calculate_safe_render_size(std::uint32_t width,
                                                                           std::uint32_t height) {
  if (width == 0 || height == 0) {
    return fail(AppError::processing("Mistral dimensions cannot be zero"));
  }
  // Doubling is done in double, where a 32-bit side cannot wrap. Two doubled sides can each come
  // near 2^33, so their product may pass 64 bits and needs the overflow check.
  std::uint64_t doubled_width = saturating_u64(std::floor(2.0 * width));
  std::uint64_t doubled_height = saturating_u64(std::floor(2.0 * height));
  std::uint64_t pixels = 0;
  bool overflow = __builtin_mul_overflow(doubled_width, doubled_height, &pixels);
  if (!overflow && pixels <= kMaxRenderPixels) {
    // Both sides are at most 40,000,000 here, so they fit 32 bits.
    return std::pair{static_cast<std::uint32_t>(doubled_width),
                     static_cast<std::uint32_t>(doubled_height)};
  }
  // Example: 5000x5000 doubles to 100,000,000 pixels, so the scale becomes sqrt(40,000,000 /
  // 25,000,000), about 1.265, and the result is 6324x6324. A scale below 1 means that even the
  // undoubled page is over the budget.
  double scale = std::sqrt(static_cast<double>(kMaxRenderPixels) /
                           (static_cast<double>(width) * static_cast<double>(height)));
  if (scale < 1.0) {
    return fail(AppError::processing(
        fmt::format("Page dimensions ({}x{}) exceed 1x render memory limit", width, height)));
  }
  std::uint32_t scaled_width = clamped_u32(std::floor(width * scale));
  std::uint32_t scaled_height = clamped_u32(std::floor(height * scale));
  LOG_WARN(kLogTarget,
           "Page dimensions ({}x{}) exceed safe limit; scaled down from 2x to {:.3f}x ({}x{})",
           width, height, scale, scaled_width, scaled_height);
  return std::pair{scaled_width, scaled_height};
}

Result<void> render_pdfium_page_into(const PdfiumPage& page, std::int32_t width,
                                     std::int32_t height, RenderedBitmap& target) {
  // Zeroed before any check, so each failure return leaves a 0x0 target.
  target.width = 0;
  target.height = 0;
  if (width <= 0 || height <= 0) {
    return fail(render_error(fmt::format("invalid bitmap size {}x{}", width, height)));
  }
  std::size_t row_bytes = 0;
  std::size_t total_bytes = 0;
  // The row length must also fit an int, the type in which PDFium takes the stride.
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), std::size_t{4}, &row_bytes) ||
      __builtin_mul_overflow(row_bytes, static_cast<std::size_t>(height), &total_bytes) ||
      row_bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(render_error(fmt::format("bitmap size {}x{} is too large", width, height)));
  }
  const detail::PageHandle& handle = page.handle();
  const PdfiumLibrary& library = handle.library();
  const PdfiumApi& api = library.api();

  // Opaque white, the page's background; assign() keeps the capacity of a reused buffer.
  if (target.white_bytes >= total_bytes) {
    // The new size lies within the white prefix, so the bytes kept need no repainting.
    target.bgra.resize(total_bytes);
  } else {
    target.bgra.assign(total_bytes, 0xFF);
  }
  // Reset before drawing, since the page's content ends the promise that these bytes are white.
  target.white_bytes = 0;
  // Taken after the background is painted, so that other PDFium users do not wait for the fill. It
  // also covers the error lookup below, which must see this call's error.
  auto guard = library.lock();
  pdfium_c::Bitmap bitmap = api.FPDFBitmap_CreateEx(
      width, height, pdfium_c::kBitmapBgra, target.bgra.data(), static_cast<int>(row_bytes));
  if (bitmap == nullptr) {
    target.bgra.clear();
    return fail(render_error(fmt::format("could not create a {}x{} bitmap ({})", width, height,
                                         pdfium_last_error_text(library))));
  }
  api.FPDF_RenderPageBitmap(bitmap, handle.page, 0, 0, width, height, 0,
                            pdfium_c::kRenderAnnotations);
  target.width = static_cast<std::uint32_t>(api.FPDFBitmap_GetWidth(bitmap));
  target.height = static_cast<std::uint32_t>(api.FPDFBitmap_GetHeight(bitmap));
  // Frees only PDFium's bitmap object; the pixels remain in target.bgra.
  api.FPDFBitmap_Destroy(bitmap);
  return {};
}

// The buffer keeps its size, so a following render of the same or a smaller size skips its own
// fill. An empty buffer records 0 and is filled by that render as usual.
void whiten_for_next_render(RenderedBitmap& bitmap) {
  std::fill(bitmap.bgra.begin(), bitmap.bgra.end(), std::uint8_t{0xFF});
  bitmap.white_bytes = bitmap.bgra.size();
}

Result<RenderedBitmap> render_pdfium_page(const PdfiumPage& page, std::int32_t width,
                                          std::int32_t height) {
  RenderedBitmap result;
  if (auto rendered = render_pdfium_page_into(page, width, height, result); !rendered) {
    return fail(rendered.error());
  }
  return result;
}

}  // namespace tessarine::pdf
