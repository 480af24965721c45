// The steps of cutting and storing one picture: the box margin and mapping (with network-sized
// corners), the crop's channel order and bounds, the PNG store, and the fallback payloads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "converter/image_codec.hpp"
#include "image_rebuild/bbox.hpp"
#include "image_rebuild/crop.hpp"
#include "image_rebuild/fallback.hpp"
#include "image_rebuild/png_encoder.hpp"
#include "infrastructure/text/base64.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::image_rebuild {
namespace {
namespace fs = std::filesystem;
using bbox::PixelBox;
using ocr::dto::OcrPageDimensions;

// The extreme corner values feed the last two margin cases, where subtracting or adding the margin
// in 32-bit signed arithmetic would overflow.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Top-left corners move out by 3 and stop at 0, while bottom-right corners move out by 3 and stop
// at the page size. For example, 799 + 3 = 802 becomes 800, and 2 - 3 = -1 becomes 0.
TEST(BoxMarginTest, GrowsByThreeAndStaysOnThePage) {
  struct Case {
    std::int32_t tlx, tly, brx, bry;
    PixelBox expected;
  };
  const OcrPageDimensions page{1000, 800, std::nullopt};
  // The last row shows that the top-left is limited at 0 but not by the page size: 2147483647 - 3
  // stays 2147483644 while the bottom-right drops to 1000 and 800. Such a box comes out inverted,
  // and turning it down is left to the mapping step.
  const Case cases[] = {
      {100, 200, 300, 400, {97, 197, 303, 403}},
      {0, 2, 1000, 799, {0, 0, 1000, 800}},         // touching the edges: no negative margin
      {-50, -1, 998, 797, {0, 0, 1000, 800}},       // negative top-left clamps to 0
      {10, 10, -5, -7, {7, 7, 1000, 800}},          // a negative corner counts as beyond the page
      {kMin, kMin, kMax, kMax, {0, 0, 1000, 800}},  // no overflow at the type's ends
      {kMax, kMax, kMax, kMax, {2147483644, 2147483644, 1000, 800}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bbox::box_with_margin(c.tlx, c.tly, c.brx, c.bry, page), c.expected)
        << c.tlx << "," << c.tly << " " << c.brx << "," << c.bry;
  }
}

// Mapping multiplies each corner by bitmap size over page size, rounding the top-left down and the
// bottom-right up so that no part of the box is lost. Here the scale is 2 on both axes, so 97
// becomes 194 and 403 becomes 806.
TEST(BoxMappingTest, ScalesOutwardsAndClampsToTheBitmap) {
  const OcrPageDimensions page{1000, 800, std::nullopt};
  EXPECT_EQ(*bbox::map_bbox_to_bitmap({97, 197, 303, 403}, page, 2000, 1600),
            (PixelBox{194, 394, 606, 806}));
  // Non-integral scales widen the box to whole pixels.
  EXPECT_EQ(*bbox::map_bbox_to_bitmap({1, 1, 3, 3}, {3, 3, std::nullopt}, 4, 4),
            (PixelBox{1, 1, 4, 4}));
  // A box covering the whole page must cover the whole bitmap exactly, even when the scales (1.999
  // and 2.00125) are not whole numbers.
  EXPECT_EQ(*bbox::map_bbox_to_bitmap({0, 0, 1000, 800}, page, 1999, 1601),
            (PixelBox{0, 0, 1999, 1601}));

  // A page width of 0 would be the divisor of the scale, so it has to come back as an error
  // instead of a box.
  auto zero = bbox::map_bbox_to_bitmap({0, 0, 10, 10}, {0, 800, std::nullopt}, 100, 100);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().display(),
            "Processing error: Mistral dimensions cannot be zero during bbox mapping");

  // The top-left is not pulled back to the bitmap: 1200 * 2 = 2400 lies beyond the width of 2000,
  // so left ends up greater than right and the box is refused. The message carries the mapped
  // corners, not the page corners.
  auto inverted = bbox::map_bbox_to_bitmap({1200, 10, 1000, 20}, page, 2000, 1600);
  ASSERT_FALSE(inverted.has_value());
  EXPECT_EQ(inverted.error().detail(),
            "Mapped local bbox is zero or inverted: (2400, 20) -> (2000, 40)");
  // Corners far beyond any bitmap saturate instead of wrapping.
  auto huge = bbox::map_bbox_to_bitmap({4294967295u, 0, 4294967295u, 10}, {1, 1, std::nullopt},
                                       40000, 1000);
  // The left corner times 40000 exceeds 32 bits and stops at 4294967295, while the right corner is
  // cut to the bitmap width of 40000. A wrapped product could have landed inside the bitmap and
  // passed as a valid box.
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().detail(),
            "Mapped local bbox is zero or inverted: (4294967295, 0) -> (40000, 1000)");
}

// Blue holds the column and green the row, so a crop's bytes reveal which source pixel they came
// from, and swapped channels show up at once. This works for up to 256 columns or rows, after
// which the 8-bit values repeat.
pdf::RenderedBitmap numbered_bitmap(std::uint32_t width, std::uint32_t height) {
  pdf::RenderedBitmap bitmap{width, height, {}, 0};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // blue, green, red, alpha
      bitmap.bgra.insert(bitmap.bgra.end(), {std::uint8_t(x), std::uint8_t(y), 200, 255});
    }
  }
  return bitmap;
}

TEST(CropTest, CutsTheBoxAsRgba) {
  auto bitmap = numbered_bitmap(6, 5);
  // Right and bottom are exclusive, so columns 1 to 3 and rows 2 to 4 are cut, giving 3 x 3
  // pixels.
  auto picture = crop::crop_pdfium_bitmap(bitmap, {1, 2, 4, 5});
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 3u);
  EXPECT_EQ(picture->height, 3u);
  EXPECT_EQ(picture->layout, converter::image_codec::PixelLayout::Rgba8);
  // Nine pixels of four bytes make 36. The size must be asserted before the indexed reads below,
  // because a shorter buffer would be read past its end.
  ASSERT_EQ(picture->pixels.size(), 36u);
  // First pixel: column 1, row 2 -> red 200, green 2, blue 1.
  EXPECT_EQ(picture->pixels[0], 200);
  EXPECT_EQ(picture->pixels[1], 2);
  EXPECT_EQ(picture->pixels[2], 1);
  EXPECT_EQ(picture->pixels[3], 255);
  // Last pixel: column 3, row 4.
  EXPECT_EQ(picture->pixels[33], 4);
  // The ninth pixel starts at byte 32, so byte 33 is its green (row) and byte 34 its blue
  // (column).
  EXPECT_EQ(picture->pixels[34], 3);
}

TEST(CropTest, RefusesBoxesOutsideOrEmpty) {
  auto bitmap = numbered_bitmap(6, 5);
  struct Case {
    PixelBox box;
    const char* detail;
  };
  // The first two boxes overrun the 6x5 bitmap by one column and by one row. The last has its top
  // below its bottom and is reported like an empty one, so the unsigned height 2 - 4 must not be
  // allowed to wrap to a huge number.
  const Case cases[] = {
      {{0, 0, 7, 5}, "Crop bbox (0, 0) - (7, 5) exceeds bitmap bounds (6x5)"},
      {{0, 0, 6, 6}, "Crop bbox (0, 0) - (6, 6) exceeds bitmap bounds (6x5)"},
      {{3, 0, 3, 5}, "Crop bbox width or height is zero"},
      {{0, 4, 6, 2}, "Crop bbox width or height is zero"},
  };
  for (const Case& c : cases) {
    auto picture = crop::crop_pdfium_bitmap(bitmap, c.box);
    ASSERT_FALSE(picture.has_value());
    EXPECT_EQ(picture.error().kind(), infrastructure::AppErrorKind::Processing);
    EXPECT_EQ(picture.error().detail(), c.detail);
  }
  // Dropping one pixel leaves 116 of the 120 bytes. The box still fits the stated 6x5 size, so the
  // refusal has to come from comparing the buffer's length.
  bitmap.bgra.resize(bitmap.bgra.size() - 4);  // a bitmap shorter than its size says
  EXPECT_FALSE(crop::crop_pdfium_bitmap(bitmap, {0, 0, 6, 5}).has_value());
}

// Red counts up with the pixel index, so reordered pixels are noticed in small pictures. The alpha
// of 128 would expose a store that drops alpha or multiplies it into the colours. A zero width or
// height gives an image with no pixels.
crop::RgbaImage solid_rgba(std::uint32_t width, std::uint32_t height) {
  crop::RgbaImage image;
  image.width = width;
  image.height = height;
  image.layout = converter::image_codec::PixelLayout::Rgba8;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), {std::uint8_t(i), 7, 9, 128});
  }
  return image;
}

// The file name is built from the page number in the key and the separate image number, not from
// the image's own id: page 3 and number 1 give page-0003-img-0001.png whatever the id is.
TEST(PngStoreTest, WritesTheNamedFileAtomicallyAndOverwrites) {
  testing::TempDir dir;
  fs::path images = dir / "work" / "images";  // created with its parents
  auto first =
      png_encoder::encode_png_atomically({3, "img-9.jpeg"}, 1, solid_rgba(5, 4), images, false);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(first->path, images / "page-0003-img-0001.png");
  EXPECT_EQ(first->key, (ImageKey{3, "img-9.jpeg"}));
  EXPECT_EQ(std::pair(first->width, first->height), std::pair(5u, 4u));
  EXPECT_FALSE(first->quality_degraded);
  // Reading the stored file back through the decoder checks the bytes on disk, including that
  // alpha survived unchanged.
  auto decoded = converter::image_codec::decode_image(testing::read_text_file(first->path));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->layout, converter::image_codec::PixelLayout::Rgba8);
  EXPECT_EQ(decoded->pixels, solid_rgba(5, 4).pixels);

  // A different id with the same page and image number leads to the same path, so this smaller
  // picture must replace the first one completely.
  auto second = png_encoder::encode_png_atomically({3, "other"}, 1, solid_rgba(2, 2), images, true);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->quality_degraded);
  EXPECT_EQ(converter::image_codec::decode_image(testing::read_text_file(second->path))->width, 2u);
  // A single entry proves both that the second store replaced the first file and that no temporary
  // file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(images), fs::directory_iterator()), 1);
  // Numbers are padded to at least four digits and longer ones are kept whole, so large pages
  // cannot collide through truncation.
  EXPECT_EQ(rebuilt_image_file_name(12345, 10000), "page-12345-img-10000.png");
}

TEST(PngStoreTest, ReportsEachFailingStep) {
  testing::TempDir dir;
  // With a plain file in the path, the directory below it cannot be created, which makes the first
  // step fail.
  testing::write_text_file(dir / "file", "x");
  auto no_dir = png_encoder::encode_png_atomically({0, "a"}, 0, solid_rgba(1, 1),
                                                   dir / "file" / "images", false);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().kind(), infrastructure::AppErrorKind::FileOperation);
  EXPECT_TRUE(no_dir.error().detail().starts_with("Failed to create asset directory: "));

  // A width of 0 is refused when the PNG header is written, before any pixel rows matter.
  auto empty = png_encoder::encode_png_atomically({0, "a"}, 0, solid_rgba(0, 3), dir / "i", false);
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().detail().starts_with("Failed to write PNG header: "))
      << empty.error().detail();

  // A directory where the temporary file should go.
  fs::create_directories(dir / "i" / "page-0000-img-0000.png.tmp" / "x");
  // The temporary name is the final name plus .tmp in the same directory. A directory already
  // holding that name makes opening it for writing fail, and the system's reason ends the message.
  auto blocked =
      png_encoder::encode_png_atomically({0, "a"}, 0, solid_rgba(1, 1), dir / "i", false);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), infrastructure::AppErrorKind::FileOperation);
  EXPECT_EQ(blocked.error().detail(), "Failed to create temporary PNG file " +
                                          (dir / "i" / "page-0000-img-0000.png.tmp").string() +
                                          ": Is a directory");

  // A non-empty directory under the final name: the rename fails and the temporary stays.
  fs::create_directories(dir / "j" / "page-0000-img-0000.png" / "x");
  // Here the temporary can be written, so the failure comes from the last step: a file cannot be
  // renamed over a directory.
  auto rename = png_encoder::encode_png_atomically({0, "a"}, 0, solid_rgba(1, 1), dir / "j", false);
  ASSERT_FALSE(rename.has_value());
  EXPECT_TRUE(rename.error().detail().starts_with(
      "Failed to atomically rename temporary file " +
      (dir / "j" / "page-0000-img-0000.png.tmp").string() + " to "));
  EXPECT_TRUE(fs::exists(dir / "j" / "page-0000-img-0000.png.tmp"));
}

// Noise with every channel (alpha included) varying, so each filter and deflate path is used.
crop::RgbaImage noise_rgba(std::uint32_t width, std::uint32_t height, unsigned seed) {
  crop::RgbaImage image;
  image.width = width;
  image.height = height;
  image.layout = converter::image_codec::PixelLayout::Rgba8;
  // The generator is seeded explicitly, so a given seed yields the same bytes on each run and a
  // failure can be reproduced.
  std::mt19937 random(seed);
  // Widening to size_t before multiplying keeps the byte count from wrapping at 32 bits.
  image.pixels.resize(std::size_t{width} * height * 4);
  for (auto& byte : image.pixels) {
    byte = static_cast<std::uint8_t>(random());
  }
  return image;
}

// One set of encoder buffers carried from picture to picture, growing and shrinking: each PNG
// decodes (CRCs checked) to exactly the pixels it was given, nothing left from a larger one.
TEST(PngStoreTest, ReusedBuffersEncodeEveryPictureExactly) {
  testing::TempDir dir;
  png_encoder::EncodeBuffers buffers;
  // The order matters: 640x480 is followed directly by 3x7, so stale rows or compressed data from
  // the large picture would surface in the small one. The one-pixel-wide and one-pixel-high sizes
  // cover rows without a left neighbour and pictures without a row above.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},   {640, 480}, {3, 7}, {1, 300},
                                                           {301, 1}, {257, 129}, {2, 2}};
  unsigned seed = 1;
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(fmt::format("{}x{}", width, height));
    // A new seed for each size gives different content, so leftovers from an earlier picture
    // cannot match by chance.
    const crop::RgbaImage picture = noise_rgba(width, height, seed++);
    auto stored =
        png_encoder::encode_png_atomically({0, "a"}, 0, picture, dir / "i", false, buffers);
    ASSERT_TRUE(stored.has_value()) << stored.error().display();
    auto decoded = converter::image_codec::decode_image(testing::read_text_file(stored->path));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->layout, converter::image_codec::PixelLayout::Rgba8);
    EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(width, height));
    EXPECT_TRUE(decoded->pixels == picture.pixels);
  }
  // The pixel buffer has the right length for this width, so it is the size itself that the header
  // step refuses, even with buffers that have already served other pictures.
  const crop::RgbaImage too_wide = noise_rgba(1'000'001, 1, 9);
  auto refused =
      png_encoder::encode_png_atomically({0, "a"}, 0, too_wide, dir / "i", false, buffers);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail(), "Failed to write PNG header: Invalid IHDR data");
}

// The boxes shrink from 30 pixels to 9 to 1, so the reused picture has to drop from 120 bytes to
// 36 to 4. A fresh crop of the same box is the reference for its size and bytes.
TEST(CropTest, ReusedPictureTakesEachBoxWhole) {
  auto bitmap = numbered_bitmap(6, 5);
  crop::RgbaImage picture;
  for (PixelBox box : {PixelBox{0, 0, 6, 5}, PixelBox{1, 2, 4, 5}, PixelBox{5, 4, 6, 5}}) {
    ASSERT_TRUE(crop::crop_pdfium_bitmap_into(bitmap, box, picture).has_value());
    const crop::RgbaImage fresh = *crop::crop_pdfium_bitmap(bitmap, box);
    EXPECT_EQ(std::pair(picture.width, picture.height), std::pair(fresh.width, fresh.height));
    EXPECT_EQ(picture.pixels, fresh.pixels);
  }
}

// Text starting with lowercase "data:" yields what lies between its first and second comma.
// Anything else, including a data URL without a comma or with a capital D, is returned unchanged
// and so treated as bare base64. "data:," gives an empty payload.
TEST(FallbackPayloadTest, TakesTheBase64PartOfADataUrl) {
  struct Case {
    std::string_view data, payload;
  };
  const Case cases[] = {
      {"data:image/png;base64,QUJD", "QUJD"},
      {"data:image/png;base64,QUJD,rest", "QUJD"},
      {"data:nocomma", "data:nocomma"},
      {"QUJD", "QUJD"},
      {"Data:image/png;base64,QUJD", "Data:image/png;base64,QUJD"},
      {"data:,", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fallback::fallback_payload(c.data), c.payload) << c.data;
  }
}

TEST(FallbackPicturesTest, DecodesEveryFormatIntoRgbaPng) {
  testing::TempDir dir;
  converter::image_codec::Image gray{
      3, 2, converter::image_codec::PixelLayout::Gray8, {0, 50, 100, 150, 200, 250}};
  converter::image_codec::Image rgb{2, 2, converter::image_codec::PixelLayout::Rgb8,
                                    std::vector<std::uint8_t>(12, 90)};
  ocr::dto::OcrPage page;
  page.index = 4;
  // The first picture arrives as a data URL and the second as bare base64, so both payload forms
  // go through the same decoding.
  page.images.push_back({"a",
                         "data:image/png;base64," + infrastructure::base64_encode(
                                                        *converter::image_codec::encode_png(gray)),
                         0, 0, 1, 1});
  page.images.push_back(
      {"b", infrastructure::base64_encode(*converter::image_codec::encode_jpeg(rgb, 90)), 0, 0, 1,
       1});
  auto stored = fallback::fetch_and_save_page_fallback_images(page, dir / "images");
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  ASSERT_EQ(stored->size(), 2u);
  // The page index gives the first number in the name and the position in the list, counted from
  // 0, gives the second.
  EXPECT_EQ((*stored)[0].path, dir / "images" / "page-0004-img-0000.png");
  EXPECT_EQ((*stored)[1].path, dir / "images" / "page-0004-img-0001.png");
  EXPECT_TRUE((*stored)[1].quality_degraded);
  auto grey_png = converter::image_codec::decode_image(testing::read_text_file((*stored)[0].path));
  ASSERT_TRUE(grey_png.has_value());
  EXPECT_EQ(grey_png->layout, converter::image_codec::PixelLayout::Rgba8);
  // Bytes 4 to 7 are the second pixel. Its grey value 50 is copied to red, green and blue, and
  // alpha is filled in as opaque.
  EXPECT_EQ(std::vector<std::uint8_t>(grey_png->pixels.begin() + 4, grey_png->pixels.begin() + 8),
            (std::vector<std::uint8_t>{50, 50, 50, 255}));

  // A page without images is a success with an empty list, not an error.
  ocr::dto::OcrPage empty;
  EXPECT_TRUE(fallback::fetch_and_save_page_fallback_images(empty, dir / "images")->empty());
}

}  // namespace
}  // namespace tessarine::image_rebuild
