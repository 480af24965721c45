/*
 * Turns one description of pages with four-coloured pictures into both a PDF and the OCR result
 * that would describe it, so the two agree on positions. The PDF side goes through
 * picture_page_spec to write_pdf; the OCR side scales the same rectangles into pixels.
 * drawn_colour then predicts the colour at a point from that description, without reading the PDF.
 */
#include "support/picture_pdf.hpp"

#include <cmath>

#include "converter/image_codec.hpp"
#include "infrastructure/text/base64.hpp"

namespace tessarine::testing {

PdfPageSpec picture_page_spec(const PicturePage& page) {
  PdfPageSpec spec;
  spec.width = page.width;
  spec.height = page.height;
  for (const Picture& picture : page.pictures) {
    PdfImage image;
    image.x = picture.x;
    image.y = picture.y;
    image.width = picture.width;
    image.height = picture.height;
    image.pixel_width = 4;
    image.pixel_height = 4;
    // The callback holds its own copy of the colours, so the returned spec stays valid after the
    // page is gone.
    auto quadrants = picture.quadrants;
    image.pixel = [quadrants](std::uint32_t x, std::uint32_t y) {
      // The row adds 0 or 2 and the column 0 or 1: pixel (3, 1) gives index 1, the top-right
      // colour.
      return quadrants[(y < 2 ? 0 : 2) + (x < 2 ? 0 : 1)];
    };
    spec.images.push_back(std::move(image));
  }
  return spec;
}

void write_picture_pdf(const std::filesystem::path& path, const std::vector<PicturePage>& pages) {
  std::vector<PdfPageSpec> specs;
  for (const PicturePage& page : pages) {
    specs.push_back(picture_page_spec(page));
  }
  write_pdf(path, specs);
}

ocr::mistral_ocr::MistralPage ocr_page_for(const PicturePage& page, std::uint32_t index,
                                           double ocr_scale) {
  ocr::mistral_ocr::MistralPage ocr;
  ocr.index = index;
  ocr.dimensions = ocr::dto::OcrPageDimensions{
      static_cast<std::uint32_t>(std::lround(page.width * ocr_scale)),
      static_cast<std::uint32_t>(std::lround(page.height * ocr_scale)), 144};
  ocr.markdown = "Text of page " + std::to_string(index + 1) + ".";
  for (const Picture& picture : page.pictures) {
    ocr::mistral_ocr::MistralImage image;
    image.id = picture.id;
    image.top_left_x = static_cast<std::int32_t>(std::lround(picture.x * ocr_scale));
    image.top_left_y = static_cast<std::int32_t>(std::lround(picture.y * ocr_scale));
    // The far corner is rounded from the scaled sum, not from a rounded width. With x = 10.3,
    // width = 20.3 and scale 2 it is 61, where adding the rounded parts 21 and 41 would give 62.
    image.bottom_right_x =
        static_cast<std::int32_t>(std::lround((picture.x + picture.width) * ocr_scale));
    image.bottom_right_y =
        static_cast<std::int32_t>(std::lround((picture.y + picture.height) * ocr_scale));
    ocr.images.push_back(image);
    // The link target has to equal image.id, as that is what ties the Markdown to the box.
    ocr.markdown += "\n\n![" + picture.id + "](" + picture.id + ")";
  }
  return ocr;
}

ocr::mistral_ocr::MistralOcrResponse ocr_reading_for(const std::vector<PicturePage>& pages,
                                                     double ocr_scale) {
  ocr::mistral_ocr::MistralOcrResponse reading;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    reading.pages.push_back(ocr_page_for(pages[i], static_cast<std::uint32_t>(i), ocr_scale));
  }
  return reading;
}

ocr::dto::OcrPage dto_page(const ocr::mistral_ocr::MistralPage& page) {
  // Wraps the page in a one-page response so that it takes the same conversion as dto_pages.
  return ocr::dto::OcrResponse::from(ocr::mistral_ocr::MistralOcrResponse{{page}}).pages.front();
}

std::vector<ocr::dto::OcrPage> dto_pages(const ocr::mistral_ocr::MistralOcrResponse& reading) {
  return ocr::dto::OcrResponse::from(reading).pages;
}

std::optional<Rgb> drawn_colour(const PicturePage& page, double x, double y, double guard) {
  for (const Picture& picture : page.pictures) {
    const double left = picture.x, top = picture.y;
    const double right = left + picture.width, bottom = top + picture.height;
    const double mid_x = left + picture.width / 2, mid_y = top + picture.height / 2;
    // Leaves out points beyond the guard band first. Otherwise a point far below the picture would
    // count as near an edge merely because its x matches.
    if (x < left - guard || x > right + guard || y < top - guard || y > bottom + guard) {
      continue;
    }
    auto near = [guard](double a, double b) { return std::abs(a - b) <= guard; };
    // With left = 10, width = 40 and guard = 1 the middle is 30, so x = 29.5 has no certain colour
    // while x = 28 has one.
    if (near(x, left) || near(x, right) || near(y, top) || near(y, bottom) || near(x, mid_x) ||
        near(y, mid_y)) {
      return std::nullopt;
    }
    // Uses the same index order as the pixel callback in picture_page_spec.
    return picture.quadrants[(y < mid_y ? 0 : 2) + (x < mid_x ? 0 : 1)];
  }
  // White is the background write_pdf paints on each page.
  return Rgb{255, 255, 255};
}

std::string embedded_png(std::uint32_t width, std::uint32_t height, Rgb colour, bool as_data_url) {
  converter::image_codec::Image image;
  image.width = width;
  image.height = height;
  image.layout = converter::image_codec::PixelLayout::Rgb8;
  // Pixels are packed as three bytes each with no row padding, width * height * 3 in total.
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), {colour.r, colour.g, colour.b});
  }
  std::string base64 = infrastructure::base64_encode(*converter::image_codec::encode_png(image));
  return as_data_url ? "data:image/png;base64," + base64 : base64;
}

}  // namespace tessarine::testing
