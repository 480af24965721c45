/*
 * Draws page specifications into a PDF with cairo, and changes or inspects finished files with
 * qpdf. write_pdf creates the file; the edit functions then load it, change one object and replace
 * it through a shared helper, while encrypt_pdf leaves its source alone and writes a second file.
 * Cairo failures abort the process, whereas qpdf failures surface as exceptions.
 */
#include "support/pdf_fixtures.hpp"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdlib>
#include <iostream>
#include <string>

#ifndef POINTERHOLDER_TRANSITION
// Must be set before the first qpdf header is included, since the headers read it. A value given
// by the build takes precedence.
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

// cairo's toy text API goes through fontconfig, which keeps a few allocations for the life of the
// process that LeakSanitizer reports as leaks. They are not ours; tell the sanitizer (read only
// by sanitizer builds, which look this function up by name).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace tessarine::testing {
namespace fs = std::filesystem;

namespace {

void check_cairo(cairo_status_t status, const char* what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    std::cerr << "pdf fixture: " << what << ": " << cairo_status_to_string(status) << "\n";
    std::abort();
  }
}

void set_color(cairo_t* cr, Rgb c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// Builds a cairo surface from the pixel callback, calling it once per pixel row by row, then
// paints it scaled into the target rectangle.
void draw_image(cairo_t* cr, const PdfImage& image) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.pixel_width),
                                 static_cast<int>(image.pixel_height));
  check_cairo(cairo_surface_status(surface), "image surface");
  // Cairo requires a flush before its pixel memory is touched directly, and the mark_dirty call
  // after the loop so that it notices the changes.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < image.pixel_height; ++y) {
    // The stride counts bytes and may exceed width * 4, so the row offset is taken on the byte
    // pointer before the cast.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (std::uint32_t x = 0; x < image.pixel_width; ++x) {
      Rgb c = image.pixel(x, y);
      // RGB24 keeps each pixel in a native-endian 32-bit word with red in bits 16 to 23: {220, 30,
      // 30} becomes 0xFFDC1E1E.
      row[x] = 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_save(cr);
  // Translating before scaling keeps the offset in points. A 4-pixel image drawn 100 points wide
  // is then scaled by 25.
  cairo_translate(cr, image.x, image.y);
  cairo_scale(cr, image.width / image.pixel_width, image.height / image.pixel_height);
  cairo_set_source_surface(cr, surface, 0, 0);
  // The filter belongs to the source pattern, so it has to follow cairo_set_source_surface.
  // Nearest keeps pixel edges hard instead of blending neighbouring colours.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

// Loads a file, lets `edit` change it, and writes it back over itself.
template <class Edit>
void edit_pdf_in_place(const fs::path& path, Edit edit) {
  // qpdf reads objects from the input while it writes, so the output goes to a sibling file. The
  // inner scope closes both files before the rename replaces the original.
  fs::path temporary = path;
  temporary += ".edit";
  {
    QPDF pdf;
    pdf.processFile(path.c_str());
    edit(pdf);
    QPDFWriter writer(pdf, temporary.c_str());
    // Gives the file a fixed /ID instead of one that differs on each run.
    writer.setStaticID(true);
    writer.write();
  }
  fs::rename(temporary, path);
}

}  // namespace

void write_pdf(const fs::path& path, const std::vector<PdfPageSpec>& pages) {
  // Without pages the surface still needs a size, so US Letter is used.
  double first_width = pages.empty() ? 612 : pages.front().width;
  double first_height = pages.empty() ? 792 : pages.front().height;
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), first_width, first_height);
  check_cairo(cairo_surface_status(surface), "pdf surface");
  cairo_t* cr = cairo_create(surface);
  for (const PdfPageSpec& page : pages) {
    // The size applies to the current page only if it is set before anything is drawn there. Later
    // layers cover earlier ones: white, rectangles, images, then text.
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    set_color(cr, {255, 255, 255});
    cairo_paint(cr);
    for (const PdfRect& rect : page.rects) {
      set_color(cr, rect.color);
      cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
      cairo_fill(cr);
    }
    for (const PdfImage& image : page.images) {
      draw_image(cr, image);
    }
    for (const PdfText& text : page.texts) {
      set_color(cr, {0, 0, 0});
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, text.size);
      cairo_move_to(cr, text.x, text.y);
      cairo_show_text(cr, text.text.c_str());
    }
    cairo_show_page(cr);
  }
  // A cairo context keeps its first error and ignores later drawing, so one check after the loop
  // covers all pages.
  check_cairo(cairo_status(cr), "drawing");
  cairo_destroy(cr);
  // Finishing writes out the rest of the file, so write errors can appear only in the status read
  // after it.
  cairo_surface_finish(surface);
  check_cairo(cairo_surface_status(surface), "finishing pdf");
  cairo_surface_destroy(surface);
}

double numbered_page_width(int page_number) {
  // Page 1 is 310 points wide and page 3 is 330.
  return 300.0 + 10.0 * page_number;
}

std::vector<PdfPageSpec> numbered_pages(int count) {
  std::vector<PdfPageSpec> pages;
  for (int n = 1; n <= count; ++n) {
    PdfPageSpec page;
    page.width = numbered_page_width(n);
    page.height = 400;
    page.texts.push_back({40, 60, 24, "Page " + std::to_string(n)});
    pages.push_back(std::move(page));
  }
  return pages;
}

void set_page_rotation(const fs::path& path, int page_index, int degrees) {
  edit_pdf_in_place(path, [&](QPDF& pdf) {
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // page_index counts from 0, and at() throws when it is out of range.
    pages.at(static_cast<std::size_t>(page_index))
        .getObjectHandle()
        .replaceKey("/Rotate", QPDFObjectHandle::newInteger(degrees));
  });
}

void set_page_tree_count(const fs::path& path, long long count) {
  edit_pdf_in_place(path, [&](QPDF& pdf) {
    // Only the number changes; the /Kids array keeps its pages, so the two can disagree.
    pdf.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(count));
  });
}

void encrypt_pdf(const fs::path& source, const fs::path& target, const std::string& user_password) {
  QPDF pdf;
  pdf.processFile(source.c_str());
  QPDFWriter writer(pdf, target.c_str());
  // The flags grant every permission, so the password governs opening only. An empty user_password
  // gives a file that opens without one.
  writer.setR6EncryptionParameters(user_password.c_str(), "owner-secret", true, true, true, true,
                                   true, true, qpdf_r3p_full, true);
  writer.write();
}

std::vector<double> qpdf_page_widths(const fs::path& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  std::vector<double> widths;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    // The left edge is subtracted because a MediaBox need not start at 0. /Rotate has no effect on
    // this width.
    auto box = page.getMediaBox().getArrayAsRectangle();
    widths.push_back(box.urx - box.llx);
  }
  return widths;
}

}  // namespace tessarine::testing
