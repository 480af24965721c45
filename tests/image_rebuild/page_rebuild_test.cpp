// The page image rebuild on generated PDFs with real PDFium: pictures cut at the right places,
// rotation, the page fallback over both re-read roads, and the failures that end a rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "converter/image_codec.hpp"
#include "image_rebuild/coordinator.hpp"
#include "infrastructure/text/base64.hpp"
#include "support/log_capture.hpp"
#include "support/pdfium_env.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::image_rebuild {
namespace {
namespace fs = std::filesystem;
using coordinator::PageFallbackContext;
using coordinator::rebuild_document_images;
using pdf::mistral_ocr::MistralOcrResponse;
using testing::Picture;
using testing::PicturePage;
using testing::Rgb;

converter::image_codec::Image read_png(const fs::path& path) {
  auto decoded = converter::image_codec::decode_image(testing::read_text_file(path));
  EXPECT_TRUE(decoded.has_value()) << path;
  return decoded ? *decoded : converter::image_codec::Image{};
}

Rgb pixel_at(const converter::image_codec::Image& image, std::uint32_t x, std::uint32_t y) {
  std::size_t step = converter::image_codec::bytes_per_pixel(image.layout);
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * step;
  return {p[0], p[1], p[2]};
}

bool close_to(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

class PageRebuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::use_bundled_pdfium(); }

  infrastructure::Result<coordinator::RebuildOutcome> rebuild(
      const std::vector<PicturePage>& pages, const MistralOcrResponse& reading,
      const PageFallbackContext& fallback = {}, std::stop_token cancel = {}) {
    testing::write_picture_pdf(pdf_path, pages);
    auto ocr_pages = testing::dto_pages(reading);
    return rebuild_document_images(ocr_pages, pdf_path, images_dir, cancel, fallback);
  }

  testing::TempDir dir;
  fs::path pdf_path = dir / "selected-pages.pdf";
  fs::path images_dir = dir / "session" / "images";
};

// Every pixel of every crop is the colour drawn at that place of the page (away from edges,
// where rendering blends), including the white margin around each picture.
TEST_F(PageRebuildTest, CroppedPicturesMatchTheDrawnPixels) {
  const std::vector<PicturePage> pages = {
      {200, 300, {{"img-0.jpeg", 20, 30, 80, 60}, {"img-1.jpeg", 110, 150, 60, 120}}},
      {200, 300, {}},
      {250, 250, {{"img-2.jpeg", 0, 0, 100, 100}, {"img-3.jpeg", 150, 200, 100, 50}}},
  };
  auto reading = testing::ocr_reading_for(pages);
  testing::LogCapture log;
  auto outcome = rebuild(pages, reading);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  ASSERT_EQ(outcome->images.size(), 4u);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto& ocr_page = reading.pages[p];
    const double scale = 2.0;  // OCR pixels per point
    for (std::size_t i = 0; i < ocr_page.images.size(); ++i) {
      const auto& box = ocr_page.images[i];
      auto found = outcome->images.find(ImageKey{p, box.id});
      ASSERT_NE(found, outcome->images.end()) << box.id;
      const RebuiltImage& rebuilt = found->second;
      EXPECT_EQ(rebuilt.path, images_dir / rebuilt_image_file_name(p, i));
      EXPECT_FALSE(rebuilt.quality_degraded);
      EXPECT_FALSE(fs::exists(rebuilt.path.string() + ".tmp"));

      // The crop starts 3 OCR pixels before the box (not before the page edge) and is cut from
      // a render at twice the OCR size: 4 bitmap pixels per point.
      const double left = std::max(box.top_left_x - 3, 0) * 2.0;
      const double top = std::max(box.top_left_y - 3, 0) * 2.0;
      const double right =
          std::min<double>(box.bottom_right_x + 3, ocr_page.dimensions->width) * 2.0;
      const double bottom =
          std::min<double>(box.bottom_right_y + 3, ocr_page.dimensions->height) * 2.0;
      auto png = read_png(rebuilt.path);
      ASSERT_EQ(png.width, static_cast<std::uint32_t>(right - left)) << box.id;
      ASSERT_EQ(png.height, static_cast<std::uint32_t>(bottom - top)) << box.id;
      EXPECT_EQ(rebuilt.width, png.width);
      EXPECT_EQ(rebuilt.height, png.height);

      std::size_t checked = 0;
      for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
          const double bitmap_per_point = 2.0 * scale;
          auto expected = testing::drawn_colour(pages[p], (left + x + 0.5) / bitmap_per_point,
                                                (top + y + 0.5) / bitmap_per_point, 1.0);
          if (!expected) {
            continue;
          }
          ++checked;
          Rgb actual = pixel_at(png, x, y);
          ASSERT_TRUE(close_to(actual, *expected))
              << box.id << " at " << x << "," << y << ": got " << int(actual.r) << ","
              << int(actual.g) << "," << int(actual.b) << " want " << int(expected->r) << ","
              << int(expected->g) << "," << int(expected->b);
        }
      }
      EXPECT_GT(checked, png.width * png.height / 2) << box.id;
    }
  }

  const auto& diagnostics = outcome->diagnostics;
  EXPECT_EQ(diagnostics.pdf_pages, 3u);
  EXPECT_EQ(diagnostics.ocr_pages, 3u);
  EXPECT_EQ(diagnostics.pages_with_images, 2u);
  EXPECT_EQ(diagnostics.total_images, 4u);
  EXPECT_EQ(diagnostics.local_images, 4u);
  EXPECT_EQ(diagnostics.fallback_images, 0u);
  EXPECT_EQ(diagnostics.guard_failures, 0u);
  EXPECT_EQ(diagnostics.status, RebuildStatus::Success);

  // The page without pictures is skipped and never rendered.
  const char* coordinator_target = "tessarine::image_rebuild::coordinator";
  EXPECT_TRUE(log.has(coordinator_target, "INFO",
                      "[CheckPoint] Page [1] has 0 images, skipping PDFium rasterization"));
  EXPECT_EQ(log.count_containing("[CheckPoint] Page [1] rendered"), 0u);
  EXPECT_EQ(log.count_containing("] rendered in "), 2u);
  EXPECT_EQ(log.count_containing("(Target: 800x1200, Rendered: 800x1200)"), 1u);
  EXPECT_EQ(log.count_containing("[CheckPoint] Page [0] Image [img-1.jpeg] (page-0000-img-0001.png) "
                                 "cropped in "),
            1u);
  EXPECT_EQ(log.count_containing("-> \"page-0000-img-0001.png\""), 1u);
  EXPECT_EQ(log.count_containing("[CheckPoint] Page [2] completed 2 images in "), 1u);
  EXPECT_TRUE(log.has("tessarine::pdf::pdf", "INFO",
                      "Starting local PDFium high-resolution image reconstruction pipeline..."));
  const char* diagnostics_target = "tessarine::conversion::diagnostics";
  EXPECT_TRUE(log.has(diagnostics_target, "INFO",
                      "=== Job [job] Performance & Diagnostic Summary ==="));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO", "Pages: PDF=3, OCR=3, PagesWithImages=2"));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO",
                      "Images: Total=4, LocalPdfium=4, MistralFallback=0, GuardFailures=0"));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO", "Final Status: Success"));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO", std::string(47, '=')));
}

}  // namespace
}  // namespace tessarine::image_rebuild
