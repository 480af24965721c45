// The page image rebuild on generated PDFs with real PDFium: pictures cut at the right places,
// rotation, the page fallback over both re-read roads, and the failures that end a rebuild.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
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
using ocr::mistral_ocr::MistralOcrResponse;
using testing::Picture;
using testing::PicturePage;
using testing::Rgb;

// A file that does not decode records a failure and gives back an empty image. EXPECT is used
// because a gtest ASSERT returns without a value and so cannot stand in a function that returns
// one.
converter::image_codec::Image read_png(const fs::path& path) {
  auto decoded = converter::image_codec::decode_image(testing::read_text_file(path));
  EXPECT_TRUE(decoded.has_value()) << path;
  return decoded ? *decoded : converter::image_codec::Image{};
}

// Rows are taken as tightly packed, and x and y must lie inside the image because nothing checks
// them here. The step comes from the layout, so the same code reads pixels with or without alpha;
// alpha itself is dropped. Widening y first keeps the offset from overflowing 32 bits.
Rgb pixel_at(const converter::image_codec::Image& image, std::uint32_t x, std::uint32_t y) {
  std::size_t step = converter::image_codec::bytes_per_pixel(image.layout);
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * step;
  return {p[0], p[1], p[2]};
}

// Allows a difference of 3 in each channel, for small rounding in rendering: 220 matches 217 but
// not 216.
bool close_to(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

// Each test gets a fresh fixture and so its own temporary directory. The images directory is only
// named here, not created, which lets a test check that a rebuild refused early never made it.
class PageRebuildTest : public ::testing::Test {
 protected:
  // Runs once before the first test of a suite, and for the derived fallback suite too, so that
  // PDFium can be found before any rebuild opens a file.
  static void SetUpTestSuite() { testing::use_bundled_pdfium(); }

  // Writes the pages as a real PDF, turns the reading into the pages the coordinator takes and
  // runs the rebuild. The file at pdf_path is overwritten, so a test that prepares its own PDF
  // must call rebuild_document_images itself. The default stop token can never report a stop.
  infrastructure::Result<coordinator::RebuildOutcome> rebuild(
      const std::vector<PicturePage>& pages, const MistralOcrResponse& reading,
      const PageFallbackContext& fallback = {}, std::stop_token cancel = {}) {
    testing::write_picture_pdf(pdf_path, pages);
    auto ocr_pages = testing::dto_pages(reading);
    return rebuild_document_images(ocr_pages, pdf_path, images_dir, cancel, fallback);
  }

  // Declared before the two paths, which are built from it: members are initialised in the order
  // they are declared.
  testing::TempDir dir;
  fs::path pdf_path = dir / "selected-pages.pdf";
  fs::path images_dir = dir / "session" / "images";
};

// Every pixel of every crop is the colour drawn at that place of the page (away from edges,
// where rendering blends), including the white margin around each picture.
TEST_F(PageRebuildTest, CroppedPicturesMatchTheDrawnPixels) {
  // The third page has one picture in the top left corner and one that ends exactly at the right
  // and bottom edges (150 + 100 and 200 + 50 are both 250), so the margin is clamped on all four
  // sides. The empty page in between checks that page numbers are not shifted by a page that is
  // skipped.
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
      // The key is the zero-based page and the OCR id, while the file name below comes from the
      // page and the picture's position on it.
      auto found = outcome->images.find(ImageKey{p, box.id});
      ASSERT_NE(found, outcome->images.end()) << box.id;
      const RebuiltImage& rebuilt = found->second;
      EXPECT_EQ(rebuilt.path, images_dir / rebuilt_image_file_name(p, i));
      EXPECT_FALSE(rebuilt.quality_degraded);
      // No temporary file may remain beside the finished picture.
      EXPECT_FALSE(fs::exists(rebuilt.path.string() + ".tmp"));

      // The crop starts 3 OCR pixels before the box (not before the page edge) and is cut from
      // a render at twice the OCR size: 4 bitmap pixels per point.
      const double left = std::max(box.top_left_x - 3, 0) * 2.0;
      const double top = std::max(box.top_left_y - 3, 0) * 2.0;
      // The far edges get the same margin, stopped at the OCR page size. The box of img-3.jpeg
      // ends at 500 OCR pixels, the page's full width, so its crop ends at 500 * 2 = 1000 and not
      // at 1006.
      const double right =
          std::min<double>(box.bottom_right_x + 3, ocr_page.dimensions->width) * 2.0;
      const double bottom =
          std::min<double>(box.bottom_right_y + 3, ocr_page.dimensions->height) * 2.0;
      auto png = read_png(rebuilt.path);
      // For img-0.jpeg the box is 40..200 by 60..180 in OCR pixels, 37..203 by 57..183 with the
      // margin, and 74..406 by 114..366 in the bitmap: a PNG of 332 x 252. The size is asserted
      // because the expected positions below count from this crop's corner.
      ASSERT_EQ(png.width, static_cast<std::uint32_t>(right - left)) << box.id;
      ASSERT_EQ(png.height, static_cast<std::uint32_t>(bottom - top)) << box.id;
      EXPECT_EQ(rebuilt.width, png.width);
      EXPECT_EQ(rebuilt.height, png.height);

      std::size_t checked = 0;
      for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
          const double bitmap_per_point = 2.0 * scale;
          // Maps the centre of each PNG pixel back to points on the page, hence the added 0.5. For
          // x = 0 in img-0.jpeg that is (74 + 0.5) / 4 = 18.625 points, in the white margin left
          // of the picture that starts at 20.
          auto expected = testing::drawn_colour(pages[p], (left + x + 0.5) / bitmap_per_point,
                                                (top + y + 0.5) / bitmap_per_point, 1.0);
          // No colour is given for places too near an edge, where blending makes the exact value
          // unpredictable.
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
      // Skipped pixels prove nothing, so more than half of the crop must really have been
      // compared; otherwise the loop could pass without checking much.
      EXPECT_GT(checked, png.width * png.height / 2) << box.id;
    }
  }

  const auto& diagnostics = outcome->diagnostics;
  EXPECT_EQ(diagnostics.pdf_pages, 3u);
  EXPECT_EQ(diagnostics.ocr_pages, 3u);
  // The empty page counts among the PDF and OCR pages but not here.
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
  // Just pages 0 and 2 are rendered. The 800x1200 in the next check is page 0's 200 x 300 points
  // at 4 bitmap pixels per point; page 2 comes to 1000 x 1000 and so does not match it.
  EXPECT_EQ(log.count_containing("] rendered in "), 2u);
  EXPECT_EQ(log.count_containing("(Target: 800x1200, Rendered: 800x1200)"), 1u);
  EXPECT_EQ(
      log.count_containing("[CheckPoint] Page [0] Image [img-1.jpeg] (page-0000-img-0001.png) "
                           "cropped in "),
      1u);
  EXPECT_EQ(log.count_containing("-> \"page-0000-img-0001.png\""), 1u);
  EXPECT_EQ(log.count_containing("[CheckPoint] Page [2] completed 2 images in "), 1u);
  EXPECT_TRUE(log.has("tessarine::pdf::pdf", "INFO",
                      "Starting local PDFium high-resolution image reconstruction pipeline..."));
  const char* diagnostics_target = "tessarine::conversion::diagnostics";
  // The summary is logged under a target of its own, apart from the coordinator's progress lines,
  // and its figures must agree with the diagnostics checked above.
  EXPECT_TRUE(
      log.has(diagnostics_target, "INFO", "=== Job [job] Performance & Diagnostic Summary ==="));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO", "Pages: PDF=3, OCR=3, PagesWithImages=2"));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO",
                      "Images: Total=4, LocalPdfium=4, MistralFallback=0, GuardFailures=0"));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO", "Final Status: Success"));
  EXPECT_TRUE(log.has(diagnostics_target, "INFO", std::string(47, '=')));
}

// A real /Rotate 90 page whose OCR dimensions are the displayed (rotated) size passes the
// aspect check and is cut locally, in the displayed orientation.
TEST_F(PageRebuildTest, RotatedPageIsCutInItsDisplayedOrientation) {
  // Unrotated 200 x 300 points; the picture's left half is red, its right half green.
  Picture picture{"img-0.jpeg", 20, 30, 80, 60};
  // The colours run row by row, so the first and third are the left half and the second and fourth
  // the right half.
  picture.quadrants = {Rgb{220, 30, 30}, Rgb{30, 160, 40}, Rgb{220, 30, 30}, Rgb{30, 160, 40}};
  const std::vector<PicturePage> pages = {{200, 300, {picture}}};
  testing::write_picture_pdf(pdf_path, pages);
  // The rotation is set on the finished file. The fixture's rebuild helper is not used here, since
  // it would write the PDF again without the rotation.
  testing::set_page_rotation(pdf_path, 0, 90);

  // Turned clockwise the page shows 300 x 200 points; the picture lies at x 210..270,
  // y 20..100, with the former left half on top.
  ocr::mistral_ocr::MistralPage page;
  page.index = 0;
  page.dimensions = ocr::dto::OcrPageDimensions{600, 400, std::nullopt};
  // Turning clockwise maps y 30..90 to x 300 - 90 = 210 up to 300 - 30 = 270, and x 20..100 to y
  // 20..100. At 2 OCR pixels per point that gives 420..540 by 40..200.
  page.images.push_back({"img-0.jpeg", 420, 40, 540, 200, std::nullopt});
  std::vector<ocr::dto::OcrPage> ocr_pages{testing::dto_page(page)};
  auto outcome = rebuild_document_images(ocr_pages, pdf_path, images_dir, {}, {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  const RebuiltImage& rebuilt = outcome->images.at(ImageKey{0, "img-0.jpeg"});
  EXPECT_FALSE(rebuilt.quality_degraded);
  auto png = read_png(rebuilt.path);
  // (543 - 417) * 2 = 252 wide and (203 - 37) * 2 = 332 high: the size of the same crop on the
  // upright page with its sides exchanged.
  ASSERT_EQ(png.width, (540 + 3 - (420 - 3)) * 2u);
  ASSERT_EQ(png.height, (200 + 3 - (40 - 3)) * 2u);
  // A quarter of the way down lies in the former left half and three quarters down in the former
  // right half. Had the page been cut unrotated, both points would not show these colours.
  EXPECT_TRUE(close_to(pixel_at(png, png.width / 2, png.height / 4), Rgb{220, 30, 30}));
  EXPECT_TRUE(close_to(pixel_at(png, png.width / 2, png.height * 3 / 4), Rgb{30, 160, 40}));
  // The margin is 3 OCR pixels, or 6 in the bitmap, so (2, 2) is still white paper.
  EXPECT_TRUE(close_to(pixel_at(png, 2, 2), Rgb{255, 255, 255}));
}

// The aspect guard compares OCR width/height with the PDF page's; 0.5 % passes, more fails
// and sends the page to the fallback with the guard's failure line.
TEST_F(PageRebuildTest, AspectGuardAllowsHalfAPercent) {
  struct Case {
    double page_width;  // points; the page is 200 high and the OCR page 400 x 400
    bool local;
  };
  // The OCR aspect is 1, so the difference is that of width / 200 from 1: 201 gives 0.5 % and
  // still passes, 199.5 gives 0.25 %, and both 202 and 198 give 1 % and fail. Both signs are tried
  // because a page may be too wide or too narrow.
  for (Case c :
       {Case{200, true}, Case{201, true}, Case{199.5, true}, Case{202, false}, Case{198, false}}) {
    SCOPED_TRACE(c.page_width);
    const std::vector<PicturePage> pages = {{c.page_width, 200, {{"img-0.jpeg", 50, 50, 40, 40}}}};
    testing::write_picture_pdf(pdf_path, pages);
    ocr::mistral_ocr::MistralPage page;
    page.dimensions = ocr::dto::OcrPageDimensions{400, 400, std::nullopt};
    // The OCR page carries its own embedded picture, so the fallback can succeed without any road.
    // The rebuild therefore has a value in every case, and quality_degraded tells which way the
    // picture came.
    page.images.push_back(
        {"img-0.jpeg", 100, 100, 180, 180, testing::embedded_png(4, 4, {1, 2, 3}, false)});
    std::vector<ocr::dto::OcrPage> ocr_pages{testing::dto_page(page)};
    testing::LogCapture log;
    auto outcome = rebuild_document_images(ocr_pages, pdf_path, images_dir, {}, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(outcome->images.at(ImageKey{0, "img-0.jpeg"}).quality_degraded, !c.local);
    EXPECT_EQ(outcome->diagnostics.guard_failures, c.local ? 0u : 1u);
    EXPECT_EQ(log.count_containing("| Stage: AspectRatioGuard |"), c.local ? 0u : 1u);
  }
}

TEST_F(PageRebuildTest, AspectGuardFailureLineNamesBothAspects) {
  const std::vector<PicturePage> pages = {{300, 200, {{"img-0.jpeg", 50, 50, 40, 40}}}};
  testing::write_picture_pdf(pdf_path, pages);
  ocr::mistral_ocr::MistralPage page;
  page.dimensions = ocr::dto::OcrPageDimensions{400, 400, std::nullopt};
  page.images.push_back(
      {"img-0.jpeg", 100, 100, 180, 180, testing::embedded_png(4, 4, {1, 2, 3}, false)});
  std::vector<ocr::dto::OcrPage> ocr_pages{testing::dto_page(page)};
  testing::LogCapture log;
  // The rebuild as a whole succeeds even though the guard fails, because the embedded picture
  // replaces the local crop. The three log lines below follow that path: the guard's failure, the
  // switch to the fallback and the recovery.
  ASSERT_TRUE(rebuild_document_images(ocr_pages, pdf_path, images_dir, {}, {}).has_value());
  // The error is measured against the OCR aspect: |1.0 - 1.5| / 1.0 is 50 %. Measured against the
  // PDF's 1.5 it would read 33 %.
  EXPECT_TRUE(log.has(
      "tessarine::conversion::diagnostics", "ERROR",
      "Page [0] Reconstruction Failure | Stage: AspectRatioGuard | Reason: Processing error: "
      "Aspect Ratio Guard failed: Mistral aspect (1.0000) differs from PDF display aspect "
      "(1.5000) by 50.00% > 0.50% threshold | Mistral: 400x400 | PDF Display: 300.0x200.0 | "
      "Aspect Error: 50.0000%"));
  EXPECT_TRUE(log.has("tessarine::image_rebuild::coordinator", "WARN",
                      "[CheckPoint] Page [0] local rebuild failed (Processing error: Aspect Ratio "
                      "Guard failed: Mistral aspect (1.0000) differs from PDF display aspect "
                      "(1.5000) by 50.00% > 0.50% threshold); attempting page fallback..."));
  EXPECT_TRUE(log.has("tessarine::image_rebuild::fallback", "WARN",
                      "Fallback warning: Page 0 image img-0.jpeg recovered via Mistral Base64 "
                      "(quality_degraded=true)"));
}

// Pages whose local rebuild fails: page 1 does not match its PDF page (wrong aspect).
class PageFallbackTest : public PageRebuildTest {
 protected:
  // The PDF is written once for each test, and the reading starts out matching it on every page,
  // so that the one change below is the sole cause of a failure.
  void SetUp() override {
    testing::write_picture_pdf(pdf_path, pages);
    reading = testing::ocr_reading_for(pages);
    // The PDF page is 200 x 300 points, an aspect of about 0.67, against 1 for 500 x 500. That is
    // far beyond the guard's limit, so page 1 always needs the fallback.
    reading.pages[1].dimensions = ocr::dto::OcrPageDimensions{500, 500, std::nullopt};
  }

  // The re-read answer: page 1 with both images embedded.
  MistralOcrResponse reread_reply() const {
    // The reply holds a single page, so page 1 of the document sits in slot 0 here. The two
    // pictures have different sizes and colours, neither matching its box, so a test can tell
    // which one was stored where.
    MistralOcrResponse reply;
    reply.pages.push_back(reading.pages[1]);
    reply.pages[0].images[0].image_base64 = testing::embedded_png(7, 5, {10, 20, 30}, true);
    reply.pages[0].images[1].image_base64 = testing::embedded_png(3, 9, {40, 50, 60}, false);
    return reply;
  }

  // Unlike the rebuild helper of the base fixture, this leaves the PDF from SetUp alone. The OCR
  // pages are converted anew on each call, so a test can run several rebuilds from the same
  // reading.
  infrastructure::Result<coordinator::RebuildOutcome> run(const PageFallbackContext& fallback,
                                                          std::stop_token cancel = {}) {
    auto ocr_pages = testing::dto_pages(reading);
    return rebuild_document_images(ocr_pages, pdf_path, images_dir, cancel, fallback);
  }

  // What the re-readers were asked for, one entry for each call, so a test can check the arguments
  // and also that the other road stayed unused.
  struct Calls {
    std::vector<std::string> direct;   // "url|key|page"
    std::vector<std::string> managed;  // "job|page"
  };

  // The re-readers keep a reference to calls, which must outlive them, but hold their own copy of
  // the reply. Both roads are always filled in, so what decides between them is the road in the
  // context and not which function happens to be set.
  coordinator::PageRereaders recording_rereaders(Calls& calls) const {
    MistralOcrResponse reply = reread_reply();
    coordinator::PageRereaders rereaders;
    rereaders.direct = [&calls, reply](std::string_view url, std::string_view key,
                                       std::uint32_t page, std::stop_token) {
      calls.direct.push_back(fmt::format("{}|{}|{}", url, key, page));
      return infrastructure::Result<MistralOcrResponse>(reply);
    };
    // The managed reader is given the job and the page but no stop token; the direct one gets both
    // a token and the address to read.
    rereaders.managed = [&calls, reply](std::string_view job, std::uint32_t page) {
      calls.managed.push_back(fmt::format("{}|{}", job, page));
      return infrastructure::Result<MistralOcrResponse>(reply);
    };
    return rereaders;
  }

  // Pages 0 and 2 stand on either side of the failing one to show that its fallback leaves its
  // neighbours local. Page 1 has two pictures, so one re-read has to serve both.
  const std::vector<PicturePage> pages = {
      {200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}},
      {200, 300, {{"img-1.jpeg", 20, 30, 80, 60}, {"img-2.jpeg", 20, 130, 80, 60}}},
      {200, 300, {{"img-3.jpeg", 20, 30, 80, 60}}},
  };
  MistralOcrResponse reading;
};

TEST_F(PageFallbackTest, DirectRoadRereadsThePageAndStoresItsEmbeddedPictures) {
  Calls calls;
  // with_key takes the key first and the file's address second, while the direct reader receives
  // the address first. Exchanging them would show in the recorded "url|key|page".
  PageFallbackContext fallback{ocr::OcrRoad::with_key("sk-key", "https://files.example/signed"),
                               recording_rereaders(calls)};
  auto outcome = run(fallback);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  // One request is made for the page, not one for each picture.
  EXPECT_EQ(calls.direct, std::vector<std::string>{"https://files.example/signed|sk-key|1"});
  EXPECT_TRUE(calls.managed.empty());
  const RebuiltImage& first = outcome->images.at(ImageKey{1, "img-1.jpeg"});
  const RebuiltImage& second = outcome->images.at(ImageKey{1, "img-2.jpeg"});
  EXPECT_TRUE(first.quality_degraded);
  EXPECT_EQ(first.path, images_dir / "page-0001-img-0000.png");
  // The size is that of the embedded picture, 7 x 5, not of the box on the page.
  EXPECT_EQ(std::pair(first.width, first.height), std::pair(7u, 5u));
  EXPECT_EQ(second.path, images_dir / "page-0001-img-0001.png");
  EXPECT_EQ(std::pair(second.width, second.height), std::pair(3u, 9u));
  auto png = read_png(second.path);
  // The stored fallback picture decodes with an alpha channel, and its colour is exactly the
  // embedded one, so no tolerance is needed below.
  EXPECT_EQ(png.layout, converter::image_codec::PixelLayout::Rgba8);
  EXPECT_EQ(pixel_at(png, 1, 1), (Rgb{40, 50, 60}));
  EXPECT_FALSE(outcome->images.at(ImageKey{0, "img-0.jpeg"}).quality_degraded);
  EXPECT_FALSE(outcome->images.at(ImageKey{2, "img-3.jpeg"}).quality_degraded);

  const auto& diagnostics = outcome->diagnostics;
  EXPECT_EQ(diagnostics.local_images, 2u);
  EXPECT_EQ(diagnostics.fallback_images, 2u);
  // The guard fails once for the page, although two pictures depend on it: the failures are
  // counted apart from the pictures.
  EXPECT_EQ(diagnostics.guard_failures, 1u);
  EXPECT_EQ(diagnostics.total_images, 4u);
}

TEST_F(PageFallbackTest, RoadChoiceFollowsWhatTheConversionHas) {
  struct Case {
    const char* name;
    ocr::OcrRoad road;
    std::size_t direct_calls, managed_calls;
  };
  const Case cases[] = {
      {"direct", ocr::OcrRoad::with_key("k", "u"), 1, 0},
      {"managed", ocr::OcrRoad::with_job("job-1"), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    // Both re-readers are supplied in each case, so the expected zero shows that the other road
    // was left alone by choice.
    auto outcome = run({c.road, recording_rereaders(calls)});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(calls.direct.size(), c.direct_calls);
    EXPECT_EQ(calls.managed.size(), c.managed_calls);
    // front() may be read only where a call is expected, as an empty vector has no first element.
    if (c.direct_calls == 1) {
      EXPECT_EQ(calls.direct.front(), "u|k|1");
    }
    if (c.managed_calls == 1) {
      EXPECT_EQ(calls.managed.front(), "job-1|1");
    }
    EXPECT_TRUE(outcome->images.at(ImageKey{1, "img-2.jpeg"}).quality_degraded);
  }
}

// Without a road, the page as step 1 read it has no embedded data: the rebuild ends.
TEST_F(PageFallbackTest, WithoutARoadTheRebuildFailsWithTheNoPayloadText) {
  Calls calls;
  testing::LogCapture log;
  // The readers are present but the road is empty, which alone must keep them from being called.
  auto outcome = run({ocr::OcrRoad{}, recording_rereaders(calls)});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), infrastructure::AppErrorKind::Processing);
  // The text names the first picture of the page, where the fallback stops. The outer prefix is
  // added around the inner error, whose own "Processing error:" stays in the text.
  EXPECT_EQ(outcome.error().detail(),
            "Local image reconstruction failed: Processing error: Fallback failed: Page 1 image "
            "img-1.jpeg has no base64 payload");
  EXPECT_TRUE(calls.direct.empty());
  EXPECT_TRUE(calls.managed.empty());
  EXPECT_TRUE(log.has("tessarine::pdf::pdf", "ERROR", outcome.error().detail()));
  // The summary belongs to a rebuild that finished; a failed one logs its error instead.
  EXPECT_EQ(log.count_containing("Performance & Diagnostic Summary"), 0u);
  // Page 0 was stored before the failure and stays on disk.
  EXPECT_TRUE(fs::exists(images_dir / "page-0000-img-0000.png"));
}

TEST_F(PageFallbackTest, RereadFailuresEndTheRebuild) {
  struct Case {
    const char* name;
    // What the direct reader returns: either a failed request or a reply that cannot be used.
    infrastructure::Result<MistralOcrResponse> reply;
    std::string detail;
  };
  MistralOcrResponse bad_data = reread_reply();
  bad_data.pages[0].images[0].image_base64 = "iVBORw0KGgo";  // no "=" padding
  MistralOcrResponse not_a_picture = reread_reply();
  // Valid base64 this time, so decoding the text succeeds and the failure comes from the image
  // decoder one step later.
  not_a_picture.pages[0].images[0].image_base64 = infrastructure::base64_encode("plain text");
  const Case cases[] = {
      {"request error",
       infrastructure::fail(infrastructure::AppError::network("Failed to call Mistral OCR: boom")),
       "Local image reconstruction failed: Network Error: Failed to call Mistral OCR: boom"},
      {"reply without pages", MistralOcrResponse{},
       "Local image reconstruction failed: Processing error: Fallback failed: Page 1 image "
       "img-1.jpeg has no base64 payload"},
      {"bad base64", bad_data,
       "Local image reconstruction failed: Processing error: Fallback failed: base64 decode "
       "error for Page 1 image img-1.jpeg: "},
      {"not a picture", not_a_picture,
       "Local image reconstruction failed: Processing error: Fallback failed: image decode "
       "error for Page 1 image img-1.jpeg: "},
  };
  // A failed request passes its own network text through the wrapper. A reply with no pages ends
  // with the same text as having no road, since there is still no payload for img-1.jpeg.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coordinator::PageRereaders rereaders;
    auto reply = c.reply;
    rereaders.direct = [reply](std::string_view, std::string_view, std::uint32_t, std::stop_token) {
      return reply;
    };
    auto outcome = run({ocr::OcrRoad::with_key("k", "u"), rereaders});
    ASSERT_FALSE(outcome.has_value());
    // Only the start is compared, because for the last two cases the decoder's own message follows
    // the colon.
    EXPECT_TRUE(outcome.error().detail().starts_with(c.detail)) << outcome.error().detail();
  }
}

TEST_F(PageFallbackTest, ReplyPageWithoutImagesFailsWithZeroImages) {
  MistralOcrResponse reply = reread_reply();
  // The page is there but its list of pictures is empty. This differs from a reply without pages:
  // no picture can be named, so the error reports the count of 0.
  reply.pages[0].images.clear();
  coordinator::PageRereaders rereaders;
  rereaders.managed = [reply](std::string_view, std::uint32_t) {
    return infrastructure::Result<MistralOcrResponse>(reply);
  };
  auto outcome = run({ocr::OcrRoad::with_job("job"), rereaders});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().detail(),
            "Local image reconstruction failed: Processing error: Page [1] rebuild failed and "
            "fallback returned 0 images");
}

TEST_F(PageFallbackTest, CancellationIsTestedBeforeEachPage) {
  std::stop_source before;
  // The stop is already set when the rebuild begins, so not even page 0 may reach the disk.
  before.request_stop();
  auto cancelled = run({}, before.get_token());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().detail(),
            "Local image reconstruction failed: Processing error: Conversion canceled");
  EXPECT_FALSE(fs::exists(images_dir / "page-0000-img-0000.png"));

  // Cancelled while page 1's re-read runs: page 1 completes, page 2 is never started.
  std::stop_source during;
  coordinator::PageRereaders rereaders;
  MistralOcrResponse reply = reread_reply();
  rereaders.direct = [&during, reply](std::string_view, std::string_view, std::uint32_t,
                                      std::stop_token token) {
    // Stopping from inside the reader fixes the moment exactly: page 1 is in its fallback, with no
    // timing involved. The reader still returns a good reply, which must be stored before the stop
    // takes effect.
    during.request_stop();
    EXPECT_TRUE(token.stop_requested());  // the request sees the conversion's token
    return infrastructure::Result<MistralOcrResponse>(reply);
  };
  auto stopped = run({ocr::OcrRoad::with_key("k", "u"), rereaders}, during.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().detail(),
            "Local image reconstruction failed: Processing error: Conversion canceled");
  // The second picture of page 1 is checked because it is the last one of that page, so its file
  // shows that the page was completed.
  EXPECT_TRUE(fs::exists(images_dir / "page-0001-img-0001.png"));
  EXPECT_FALSE(fs::exists(images_dir / "page-0002-img-0000.png"));
}

TEST_F(PageRebuildTest, CancellationIsTestedBetweenThePicturesOfAPage) {
  const std::vector<PicturePage> pages = {{200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}}};
  MistralOcrResponse reading = testing::ocr_reading_for(pages);
  auto& images = reading.pages[0].images;
  // The same box is cut again and again under different ids. The number is large so that plenty of
  // pictures remain when the canceller notices the first file, 200 microseconds or so after it
  // appears.
  constexpr int kBoxes = 4000;
  for (int i = 1; i < kBoxes; ++i) {
    images.push_back(images[0]);
    images.back().id = fmt::format("img-{}.jpeg", i);
  }
  std::stop_source stop;
  // Cancelled as soon as the first picture of the page is on disk.
  std::jthread canceller([&](std::stop_token finished) {
    // The wait ends either when the first picture exists or when the test asks the thread to
    // finish, so a rebuild that fails before writing anything cannot leave it polling.
    while (!finished.stop_requested() && !fs::exists(images_dir / "page-0000-img-0000.png")) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // This is the rebuild's stop source, separate from the thread's own token. It is declared
    // before the thread and so outlives it.
    stop.request_stop();
  });
  auto cancelled = rebuild(pages, reading, {}, stop.get_token());
  // Ends the polling if the first picture never appeared; the thread's destructor then joins it.
  canceller.request_stop();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().detail(),
            "Local image reconstruction failed: Processing error: Conversion canceled");
  // Positions are padded to four digits, so the last name is page-0000-img-3999.png. Its absence
  // shows that the stop was seen within the page, not just after it.
  EXPECT_FALSE(fs::exists(images_dir / fmt::format("page-0000-img-{:04}.png", kBoxes - 1)));
}

TEST_F(PageRebuildTest, PageCountMismatchFailsBeforeAnyRender) {
  const std::vector<PicturePage> pages = {{200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}},
                                          {200, 300, {}}};
  auto reading = testing::ocr_reading_for(pages);
  // The PDF keeps its two pages while the reading grows to three. The copy gets an index of its
  // own, so the count is what is wrong and not a repeated page number.
  reading.pages.push_back(reading.pages[0]);
  reading.pages.back().index = 2;
  testing::LogCapture log;
  auto outcome = rebuild(pages, reading);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().detail(),
            "Local image reconstruction failed: Processing error: Page Count Guard failed: PDF "
            "has 2 pages, but OCR response has 3 pages");
  EXPECT_EQ(log.count_containing("rendered in"), 0u);
  // The count is checked before anything is prepared on disk, so the directory itself must be
  // missing.
  EXPECT_FALSE(fs::exists(images_dir));
}

TEST_F(PageRebuildTest, OpenFailurePassesThroughTheWrapper) {
  // Written directly, since the rebuild helper would put a real PDF in its place.
  testing::write_text_file(pdf_path, "not a pdf");
  // With no OCR pages at all, the open error must still be the one reported: the document is
  // opened before page counts are compared.
  std::vector<ocr::dto::OcrPage> none;
  auto outcome = rebuild_document_images(none, pdf_path, images_dir, {}, {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().detail().starts_with(
      "Local image reconstruction failed: File operation error: Failed to open PDF document "
      "with PDFium "))
      << outcome.error().detail();
}

// Page-level faults that the local rebuild meets, each answered by the page fallback.
TEST_F(PageRebuildTest, LocalFaultsOfAPageGoToTheFallback) {
  struct Case {
    const char* name;
    // Spoils one thing on an otherwise matching page. Each round builds a new page, so the edits
    // do not add up.
    std::function<void(ocr::mistral_ocr::MistralPage&)> edit;
    const char* reason;  // in the warning line
  };
  const Case cases[] = {
      {"no dimensions", [](auto& page) { page.dimensions.reset(); },
       "(Processing error: Page 0 missing dimensions)"},
      {"box beyond the page",
       [](auto& page) {
         // Left becomes (900 - 3) * 2 = 1794, while right is held at the page's 800 * 2 = 1600.
         // The box ends before it starts, as the reason below shows; the vertical values, 114 and
         // 366, are unharmed.
         page.images[0].top_left_x = 900;  // the OCR page is 800 wide
         page.images[0].bottom_right_x = 900;
       },
       "(Processing error: Mapped local bbox is zero or inverted: (1794, 114) -> (1600, 366))"},
      {"zero OCR width", [](auto& page) { page.dimensions->width = 0; },
       "(Processing error: Aspect Ratio Guard failed: page dimensions cannot be zero)"},
      {"page beyond the PDF", [](auto& page) { page.index = 3; },
       "(Processing error: Failed to load page 3: "},
  };
  const std::vector<PicturePage> pages = {{400, 300, {{"img-0.jpeg", 20, 30, 80, 60}}}};
  testing::write_picture_pdf(pdf_path, pages);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = testing::ocr_page_for(pages[0], 0);
    c.edit(page);
    // Set after the edit so that every faulty page has something to fall back on, which is why the
    // rebuild succeeds in each case.
    page.images[0].image_base64 = testing::embedded_png(2, 2, {9, 9, 9}, true);
    std::vector<ocr::dto::OcrPage> ocr_pages{testing::dto_page(page)};
    testing::LogCapture log;
    auto outcome = rebuild_document_images(ocr_pages, pdf_path, images_dir, {}, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    // The page holds one picture, so the first entry is the one meant. Taking it this way avoids
    // naming a page number, which one of the cases changes.
    EXPECT_TRUE(outcome->images.begin()->second.quality_degraded);
    EXPECT_EQ(log.count_containing(c.reason), 1u);
  }
}

// Pages are cut while later ones render; a page that fails while being cut still gets its
// fallback, and every other page keeps its local pictures, whatever the order work finishes in.
TEST_F(PageRebuildTest, PageFailingWhileCutGetsItsFallbackAmongLocalPages) {
  std::vector<PicturePage> pages;
  for (int p = 0; p < 12; ++p) {
    pages.push_back({200, 300, {{"img-a.jpeg", 20, 30, 80, 60}, {"img-b.jpeg", 20, 130, 60, 60}}});
  }
  testing::write_picture_pdf(pdf_path, pages);
  auto reading = testing::ocr_reading_for(pages);
  // A page in the middle, with others before and after it that may be rendering or being cut at
  // the same time.
  constexpr std::size_t kFailing = 5;
  // Only the second box is spoiled. The first could be cut without trouble, yet the fallback
  // replaces the whole page, so both must end up as the embedded picture.
  auto& bad_box = reading.pages[kFailing].images[1];
  bad_box.top_left_x = 900;  // beyond the 400-pixel-wide OCR page: found when the page is cut
  bad_box.bottom_right_x = 900;
  for (auto& image : reading.pages[kFailing].images) {
    image.image_base64 = testing::embedded_png(3, 2, {5, 6, 7}, false);
  }
  auto ocr_pages = testing::dto_pages(reading);
  testing::LogCapture log;
  auto outcome = rebuild_document_images(ocr_pages, pdf_path, images_dir, {}, {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();

  // Two pictures on each of twelve pages: 24 entries, none lost or doubled by the parallel work.
  ASSERT_EQ(outcome->images.size(), 0u + 2 * pages.size());
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (const char* id : {"img-a.jpeg", "img-b.jpeg"}) {
      SCOPED_TRACE(fmt::format("page {} {}", p, id));
      const RebuiltImage& image = outcome->images.at(ImageKey{p, id});
      EXPECT_EQ(image.quality_degraded, p == kFailing);
      // Reads the file back, so a local crop written over the fallback's file, or the other way
      // round, would show. The embedded picture is 3 wide.
      EXPECT_EQ(read_png(image.path).width, p == kFailing ? 3u : image.width);
    }
  }
  const auto& diagnostics = outcome->diagnostics;
  // The eleven good pages give 2 pictures each; the failing page adds none here, even though its
  // first box was fine.
  EXPECT_EQ(diagnostics.local_images, 22u);
  EXPECT_EQ(diagnostics.fallback_images, 2u);
  EXPECT_EQ(diagnostics.guard_failures, 2u);  // the metadata check's and the failed cut
  EXPECT_EQ(log.count_containing("[CheckPoint] Page [5] local rebuild failed (Processing error: "
                                 "Mapped local bbox is zero or inverted"),
            1u);
  // The failing page is rendered as well: its size passes the aspect guard, and the bad box is
  // found only when the page is cut.
  EXPECT_EQ(log.count_containing("] rendered in "), pages.size());
}

// The metadata check only counts and logs: a negative corner still gets a local crop, clamped
// to the page.
TEST_F(PageRebuildTest, MetadataCheckNeverStopsAPage) {
  const std::vector<PicturePage> pages = {{200, 300, {{"img-0.jpeg", 0, 0, 50, 50}}}};
  testing::write_picture_pdf(pdf_path, pages);
  auto page = testing::ocr_page_for(pages[0], 0);
  // With the margin, left would be -23 and is held at 0. Right is 50 points, or 100 OCR pixels,
  // plus 3, so the crop is 103 * 2 = 206 wide.
  page.images[0].top_left_x = -20;
  std::vector<ocr::dto::OcrPage> ocr_pages{testing::dto_page(page)};
  testing::LogCapture log;
  auto outcome = rebuild_document_images(ocr_pages, pdf_path, images_dir, {}, {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const RebuiltImage& image = outcome->images.at(ImageKey{0, "img-0.jpeg"});
  EXPECT_FALSE(image.quality_degraded);
  EXPECT_EQ(image.width, (100 + 3) * 2u);  // left stays at the page edge
  // Counted as a failure even though the picture is a good local one, so this number can be above
  // zero in a rebuild that needed no fallback.
  EXPECT_EQ(outcome->diagnostics.guard_failures, 1u);
  EXPECT_EQ(log.count_containing("| Stage: MetadataValidation | Reason: Processing error: Page 0 "
                                 "image img-0.jpeg top_left coordinate is negative"),
            1u);
  // The metadata line is written without a PDF size to compare, so that size and the aspect error
  // appear as zeros.
  EXPECT_EQ(log.count_containing("| Mistral: 400x600 | PDF Display: 0.0x0.0 | Aspect Error: "
                                 "0.0000%"),
            1u);
}

TEST_F(PageRebuildTest, SameIdTwiceOnAPageGivesTwoFilesAndOneEntry) {
  const std::vector<PicturePage> pages = {
      {200, 300, {{"img-0.jpeg", 20, 30, 80, 60}, {"img-0.jpeg", 20, 130, 40, 40}}}};
  auto outcome = rebuild(pages, testing::ocr_reading_for(pages));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  EXPECT_TRUE(fs::exists(images_dir / "page-0000-img-0000.png"));
  EXPECT_TRUE(fs::exists(images_dir / "page-0000-img-0001.png"));
  ASSERT_EQ(outcome->images.size(), 1u);
  // File names follow the position on the page, so both crops are kept, but the map is keyed by
  // page and id. The later picture takes the entry, while local_images still counts both.
  EXPECT_EQ(outcome->images.begin()->second.path, images_dir / "page-0000-img-0001.png");
  EXPECT_EQ(outcome->diagnostics.local_images, 2u);
}

}  // namespace
}  // namespace tessarine::image_rebuild
