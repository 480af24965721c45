// Image links pointed at the rebuilt pictures, and the audit of the stored PNG files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/image_codec.hpp"
#include "document/asset_audit.hpp"
#include "document/image_replace.hpp"
#include "image_rebuild/png_encoder.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::document {
namespace {
namespace fs = std::filesystem;
using image_rebuild::ImageKey;
using image_rebuild::RebuildMap;
using image_rebuild::RebuildStatus;
using image_rebuild::RebuiltImage;

RebuiltImage rebuilt(std::uint64_t page, std::string id, std::string file, bool degraded = false) {
  return RebuiltImage{ImageKey{page, id}, fs::path("/work/session/images") / file, 10, 10,
                      degraded};
}

// The rewrite is run for page 2 while the map also holds a picture of page 5, so a lookup that
// ignored the page half of the key would wrongly change the img-1.jpeg case.
TEST(ImageLinkRewriteTest, PointsThisPagesIdsAtTheirPictures) {
  RebuildMap images;
  images.emplace(ImageKey{2, "img-0.jpeg"}, rebuilt(2, "img-0.jpeg", "page-0002-img-0000.png"));
  images.emplace(ImageKey{5, "img-1.jpeg"}, rebuilt(5, "img-1.jpeg", "page-0005-img-0001.png"));
  struct Case {
    std::string_view markdown, expected;
  };
  const Case cases[] = {
      {"A ![img-0.jpeg](img-0.jpeg) and ![x](img-0.jpeg).",
       "A ![img-0.jpeg](images/page-0002-img-0000.png) and ![x](images/page-0002-img-0000.png)."},
      // The alternative text passes through byte for byte.
      {"![*a* **b** é](img-0.jpeg)", "![*a* **b** é](images/page-0002-img-0000.png)"},
      // A destination that is not exactly the id stays.
      {"![a](img-0.jpeg \"title\") ![b]( img-0.jpeg)",
       "![a](img-0.jpeg \"title\") ![b]( img-0.jpeg)"},
      // An id that has a picture only on another page stays.
      {"![a](img-1.jpeg)", "![a](img-1.jpeg)"},
      // Not an image link, or not matched by the pattern.
      {"[a](img-0.jpeg) ![a]b](img-0.jpeg) ![a]()", "[a](img-0.jpeg) ![a]b](img-0.jpeg) ![a]()"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto result = image_replace::replace_page_image_placeholders(c.markdown, 2, images);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.expected);
  }
  // With an empty map there is nothing to point at, and the link comes back unchanged as a
  // success, not as an error.
  EXPECT_EQ(*image_replace::replace_page_image_placeholders("![a](img-0.jpeg)", 2, {}),
            "![a](img-0.jpeg)");
}

// The path "/" has an empty file name, so the link cannot be made from it. The destination written
// in the Markdown takes its place, and x.png becomes images/x.png.
TEST(ImageLinkRewriteTest, UsesTheDestinationWhenThePathHasNoFileName) {
  RebuildMap images;
  images.emplace(ImageKey{0, "x.png"},
                 RebuiltImage{ImageKey{0, "x.png"}, fs::path("/"), 1, 1, false});
  EXPECT_EQ(*image_replace::replace_page_image_placeholders("![](x.png)", 0, images),
            "![](images/x.png)");
}

// Holds the two sides the audit compares: page() makes the OCR pages that name pictures, and
// store() makes the PNG files with their records in the map. A test brings them out of step to
// provoke a failure.
class AssetAuditTest : public ::testing::Test {
 protected:
  // Stores a real PNG for (page, id) and records it in the map.
  RebuiltImage& store(std::uint64_t page, const std::string& id, std::size_t position,
                      bool degraded, std::uint32_t width = 6, std::uint32_t height = 4) {
    // Rgba8 takes four bytes a pixel, so the default 6x4 picture needs 96 bytes. The buffer size
    // has to follow width and height when a test passes other ones.
    converter::image_codec::Image picture{width, height, converter::image_codec::PixelLayout::Rgba8,
                                          std::vector<std::uint8_t>(width * height * 4, 77)};
    auto saved = image_rebuild::png_encoder::encode_png_atomically({page, id}, position, picture,
                                                                   dir / "images", degraded);
    EXPECT_TRUE(saved.has_value());
    // Storing the same page and id again replaces the record. The returned reference points into
    // the map, so a caller can alter the record in place, and one that keeps it over a further
    // store() needs a map whose references survive insertion.
    return images.insert_or_assign(ImageKey{page, id}, *saved).first->second;
  }

  static ocr::dto::OcrPage page(std::size_t index, std::vector<std::string> ids) {
    ocr::dto::OcrPage page;
    page.index = index;
    for (auto& id : ids) {
      page.images.push_back({id, std::nullopt, 0, 0, 1, 1});
    }
    return page;
  }

  testing::TempDir dir;
  RebuildMap images;
};

// Id "a" occurs on pages 0 and 2 and counts twice, because pictures are told apart by page and id.
// Two stored undamaged give local=2, the degraded one gives fallback=1, and a single fallback is
// enough for CompletedWithWarning.
TEST_F(AssetAuditTest, CountsLocalAndFallbackPictures) {
  store(0, "a", 0, false);
  store(0, "b", 1, false);
  store(2, "a", 0, true);
  std::vector<ocr::dto::OcrPage> pages{page(0, {"a", "b"}), page(1, {}), page(2, {"a"})};
  testing::LogCapture log;
  auto summary = asset_audit::audit_all_image_assets(pages, images);
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  EXPECT_EQ(summary->total, 3u);
  EXPECT_EQ(summary->local, 2u);
  EXPECT_EQ(summary->fallback, 1u);
  EXPECT_EQ(summary->status, RebuildStatus::CompletedWithWarning);
  EXPECT_TRUE(log.has("tessarine::document::asset_audit", "INFO",
                      "Asset audit passed: status=CompletedWithWarning, total=3, local=2, "
                      "fallback=1"));

  // Drops page 2, which named the one degraded picture. Its record stays in the map, so Success
  // shows that the audit goes by the pictures the pages name and not by the map's contents.
  pages.pop_back();
  auto local_only = asset_audit::audit_all_image_assets(pages, images);
  ASSERT_TRUE(local_only.has_value());
  EXPECT_EQ(local_only->status, RebuildStatus::Success);

  // No pictures at all pass whatever the map holds.
  std::vector<ocr::dto::OcrPage> empty_pages{page(0, {})};
  auto none = asset_audit::audit_all_image_assets(empty_pages, images);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->total, 0u);
  EXPECT_EQ(none->status, RebuildStatus::Success);
}

// Brings about one failure after another on the same picture. Where two faults exist at once, the
// expected message also fixes the order of the checks, so reordering them in the audit breaks this
// test.
TEST_F(AssetAuditTest, FirstFailingCheckEndsTheAudit) {
  std::vector<ocr::dto::OcrPage> pages{page(0, {"a"})};
  // Captures by reference, so each call audits the map and the disk as they are at that moment. An
  // unexpected success yields an empty string, which also fails the comparison at the call.
  auto detail = [&] {
    auto summary = asset_audit::audit_all_image_assets(pages, images);
    EXPECT_FALSE(summary.has_value());
    if (summary) {
      return std::string();
    }
    EXPECT_EQ(summary.error().kind(), infrastructure::AppErrorKind::Processing);
    return summary.error().detail();
  };
  EXPECT_EQ(detail(), "Asset audit failed: missing rebuilt asset for Page 0 Image a");

  // The reference stays in use to the end of the test, and the intact bytes are read now so that
  // the file can be damaged and restored later.
  RebuiltImage& record = store(0, "a", 0, false);
  const std::string path = record.path.string();
  std::string png = testing::read_text_file(record.path);

  // Replaced on disk by a picture of another size.
  store(0, "other", 0, false, 9, 3);
  // The file depends on page and position, not on the id: "other" was stored at page 0, position 0
  // as well and so overwrote the file of "a", whose record still says 6x4.
  EXPECT_EQ(detail(),
            "Asset audit failed: PNG " + path + " dimensions 9x3 do not match recorded 6x4");

  // A PNG ends with a 12-byte IEND chunk, so cutting 20 bytes removes that chunk and the eight
  // bytes before it.
  testing::write_text_file(record.path, png.substr(0, png.size() - 20));
  EXPECT_TRUE(detail().starts_with("Asset audit failed: invalid PNG " + path + ": ")) << detail();

  std::string corrupt = png;
  corrupt[40] ^= 0x55;  // inside the image data: its CRC no longer matches
  testing::write_text_file(record.path, corrupt);
  EXPECT_TRUE(detail().starts_with("Asset audit failed: invalid PNG " + path + ": ")) << detail();

  // An empty file could not be decoded either; the separate message shows that the size is tested
  // before the PNG is read.
  testing::write_text_file(record.path, "");
  EXPECT_EQ(detail(), "Asset audit failed: image file " + path + " is 0 bytes");

  // The good file is put back first, so the record is the only thing wrong. A width of 0 would
  // also differ from the 6 in the file, but the zero check reports first.
  testing::write_text_file(record.path, png);
  record.width = 0;
  EXPECT_EQ(detail(), "Asset audit failed: image asset " + path + " has 0 dimensions");

  // The record still has width 0 here, yet the missing file is reported, so the file is looked up
  // before the recorded dimensions are judged.
  fs::remove(record.path);
  EXPECT_TRUE(detail().starts_with("Asset audit failed: image file " + path + " not found: "));
}

}  // namespace
}  // namespace tessarine::document
