// Rendering a PDF page to a bitmap, and the render size that keeps a bitmap within memory
// bounds for page sizes that come from the OCR service (untrusted: checked arithmetic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/document.hpp"

namespace tessarine::pdf {

inline constexpr std::uint64_t kMaxRenderPixels = 40'000'000;

// A rendered page: 4 bytes per pixel in the order blue, green, red, alpha, rows top to bottom,
// packed (row length exactly width * 4).
struct RenderedBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
  // Leading bytes of `bgra` known to be opaque white with nothing drawn on them since: a render
  // that fits in them skips painting its background.
  std::size_t white_bytes = 0;
};

// Paints the whole buffer opaque white ahead of the next render into it, so that a thread
// other than the rendering one can pay for it.
void whiten_for_next_render(RenderedBitmap& bitmap);

// Twice the OCR size when that is at most kMaxRenderPixels pixels, else scaled down to fit
// (logging a warning). Errors (Processing): "Mistral dimensions cannot be zero";
// "Page dimensions ({w}x{h}) exceed 1x render memory limit".
Result<std::pair<std::uint32_t, std::uint32_t>> calculate_safe_render_size(std::uint32_t width,
                                                                           std::uint32_t height);

// Renders `page` (as displayed, its rotation applied) scaled to width x height pixels on white.
// Error (Processing): "Failed to render PDF page bitmap: {reason}".
Result<RenderedBitmap> render_pdfium_page(const PdfiumPage& page, std::int32_t width,
                                          std::int32_t height);

// The same render into `target`, reusing the capacity of its buffer: a run that renders many
// pages of one size allocates (and faults in) the bitmap memory once. PDFium draws straight into
// the buffer, which is pre-filled with opaque white (unless whiten_for_next_render() did that
// already). On failure `target` holds no picture.
Result<void> render_pdfium_page_into(const PdfiumPage& page, std::int32_t width,
                                     std::int32_t height, RenderedBitmap& target);

}  // namespace tessarine::pdf
