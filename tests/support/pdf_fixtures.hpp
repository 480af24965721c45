// Generated PDF files for tests: pages drawn with cairo's PDF surface (text, filled rectangles,
// embedded images at known places), plus qpdf edits that cairo cannot make (/Rotate, a wrong
// /Count, encryption). Coordinates are PDF points with the origin at the page's top-left corner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessarine::testing {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct PdfRect {
  double x = 0, y = 0, width = 0, height = 0;
  Rgb color;
};

struct PdfText {
  double x = 0, y = 0;  // baseline start
  double size = 12;
  std::string text;
};

// An image embedded as an image XObject, drawn into the rectangle (x, y, width, height).
struct PdfImage {
  double x = 0, y = 0, width = 0, height = 0;
  std::uint32_t pixel_width = 0, pixel_height = 0;
  std::function<Rgb(std::uint32_t x, std::uint32_t y)> pixel;  // colour of each image pixel
};

struct PdfPageSpec {
  double width = 612, height = 792;
  std::vector<PdfRect> rects;
  std::vector<PdfText> texts;
  std::vector<PdfImage> images;
};

// Writes the pages (white background) to `path`. Aborts the test program on a cairo failure.
void write_pdf(const std::filesystem::path& path, const std::vector<PdfPageSpec>& pages);

// `count` text pages "Page 1" ... whose widths tell them apart: page n (1-based) is
// numbered_page_width(n) points wide, 400 high.
std::vector<PdfPageSpec> numbered_pages(int count);
double numbered_page_width(int page_number);

// qpdf edits, in place.
void set_page_rotation(const std::filesystem::path& path, int page_index, int degrees);
void set_page_tree_count(const std::filesystem::path& path, long long count);
// Writes an encrypted copy that needs `user_password` to open.
void encrypt_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                 const std::string& user_password);

// MediaBox widths of all pages, read by qpdf.
std::vector<double> qpdf_page_widths(const std::filesystem::path& path);

}  // namespace tessarine::testing
