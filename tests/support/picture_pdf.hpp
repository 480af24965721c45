// PDF pages with pictures at known places, and the OCR pages that describe them, for the page
// image rebuild. A picture is an embedded image of 4 x 4 pixels whose four 2 x 2 quadrants have
// their own colours, drawn into a rectangle given in points (top-left origin). The OCR page
// measures the page in OCR pixels at `ocr_scale` pixels per point.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ocr/dto.hpp"
#include "ocr/mistral_ocr.hpp"
#include "support/pdf_fixtures.hpp"

namespace tessarine::testing {

struct Picture {
  std::string id;
  double x = 0, y = 0, width = 0, height = 0;  // points
  // Top-left, top-right, bottom-left, bottom-right.
  std::array<Rgb, 4> quadrants{Rgb{220, 30, 30}, Rgb{30, 160, 40}, Rgb{40, 60, 210},
                               Rgb{240, 200, 20}};
};

struct PicturePage {
  double width = 200, height = 300;  // points
  std::vector<Picture> pictures;
};

PdfPageSpec picture_page_spec(const PicturePage& page);
void write_picture_pdf(const std::filesystem::path& path, const std::vector<PicturePage>& pages);

// The OCR page of `page` at `index`: dimensions = page size x ocr_scale (rounded), one image per
// picture with its box in OCR pixels, and Markdown linking every picture by id.
ocr::mistral_ocr::MistralPage ocr_page_for(const PicturePage& page, std::uint32_t index,
                                           double ocr_scale = 2.0);
ocr::mistral_ocr::MistralOcrResponse ocr_reading_for(const std::vector<PicturePage>& pages,
                                                     double ocr_scale = 2.0);
ocr::dto::OcrPage dto_page(const ocr::mistral_ocr::MistralPage& page);
std::vector<ocr::dto::OcrPage> dto_pages(const ocr::mistral_ocr::MistralOcrResponse& reading);

// The colour drawn at point (x, y) of the page: a picture's quadrant colour or white, or
// nullopt within `guard` points of a picture or quadrant edge (where rendering blends).
std::optional<Rgb> drawn_colour(const PicturePage& page, double x, double y, double guard);

// A small PNG of solid colour, Base64-encoded, as an OCR service embeds it ("data:" URL when
// `as_data_url`).
std::string embedded_png(std::uint32_t width, std::uint32_t height, Rgb colour, bool as_data_url);

}  // namespace tessarine::testing
