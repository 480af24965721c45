/*
 * Sends small generated pictures through the encoders and decoders of image_codec and compares
 * what comes back. PNG must return the same pixels, whereas JPEG only has to come close. Damaged
 * or unknown input must give a failed result that carries an error instead of a picture. The last
 * test goes one level up, to webp_to_jpeg, which builds on the same formats. Results are asserted
 * before they are dereferenced, since a failed one holds no value.
 */
#include "converter/image_codec.hpp"

#include <gtest/gtest.h>

#include "converter/image_processor.hpp"
#include "image_fixtures.hpp"

namespace tessarine::converter {
namespace {

using epub_testing::gradient_image;
using image_codec::ImageFormat;
using image_codec::PixelLayout;

// The odd width helps to expose row padding: an Rgb8 row of 37 pixels takes 111 bytes, no multiple
// of four, so a wrong stride would shift the pixels.
TEST(ImageCodecTest, PngRoundTripKeepsLayoutAndPixels) {
  for (PixelLayout layout :
       {PixelLayout::Gray8, PixelLayout::GrayAlpha8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    SCOPED_TRACE(static_cast<int>(layout));
    auto original = gradient_image(37, 11, layout);
    auto png = image_codec::encode_png(original);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(image_codec::guess_format(*png), ImageFormat::Png);
    auto decoded = image_codec::decode_image(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 11u);
    EXPECT_EQ(decoded->layout, layout);
    EXPECT_EQ(decoded->pixels, original.pixels);
  }
}

TEST(ImageCodecTest, SixteenBitPngKeepsItsDepth) {
  image_codec::Image wide{3, 2, PixelLayout::Rgb16, {}};
  // Writes 18 samples, low byte first; sample 1 is 3001, or 0x0BB9, and gives the bytes B9 0B. The
  // largest, 17 * 3001 = 51017, still fits 16 bits. PNG stores the high byte first, so a byte swap
  // on only one side of the round trip would show here.
  for (int i = 0; i < 3 * 2 * 3; ++i) {
    std::uint16_t sample = static_cast<std::uint16_t>(i * 3001);
    wide.pixels.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    wide.pixels.push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  auto png = image_codec::encode_png(wide);
  ASSERT_TRUE(png) << png.error();
  auto decoded = image_codec::decode_image(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->layout, PixelLayout::Rgb16);
  EXPECT_EQ(decoded->pixels, wide.pixels);
}

TEST(ImageCodecTest, PngWithCorruptChunkCrcIsRefused) {
  std::string png = epub_testing::png_bytes(8, 8);
  // The IHDR chunk's CRC sits at bytes 29-32; any flipped bit there must be caught.
  png[30] = static_cast<char>(png[30] ^ 0x01);
  auto decoded = image_codec::decode_image(png);
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("CRC"), std::string::npos) << decoded.error();

  std::string truncated = epub_testing::png_bytes(8, 8);
  // The closing IEND chunk is 12 bytes long, so cutting 20 also removes the end of the chunk
  // before it.
  truncated.resize(truncated.size() - 20);
  EXPECT_FALSE(image_codec::decode_image(truncated));
}

TEST(ImageCodecTest, JpegRoundTripIsCloseToTheOriginal) {
  auto original = gradient_image(64, 32, PixelLayout::Rgb8);
  auto jpeg = image_codec::encode_jpeg(original, 95);
  ASSERT_TRUE(jpeg) << jpeg.error();
  EXPECT_EQ(image_codec::guess_format(*jpeg), ImageFormat::Jpeg);
  auto decoded = image_codec::decode_image(*jpeg);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->layout, PixelLayout::Rgb8);
  // Must hold before the loop below, which indexes both pixel buffers with the original's size.
  ASSERT_EQ(decoded->pixels.size(), original.pixels.size());
  long total_error = 0;
  for (std::size_t i = 0; i < original.pixels.size(); ++i) {
    total_error += std::abs(int(decoded->pixels[i]) - int(original.pixels[i]));
  }
  // The mean difference per colour byte, in whole numbers: with 64 * 32 * 3 = 6144 bytes, the
  // total has to stay below 49152.
  EXPECT_LT(total_error / static_cast<long>(original.pixels.size()), 8);

  auto gray = image_codec::encode_jpeg(gradient_image(16, 16, PixelLayout::Gray8), 90);
  ASSERT_TRUE(gray);
  auto gray_decoded = image_codec::decode_image(*gray);
  ASSERT_TRUE(gray_decoded);
  EXPECT_EQ(gray_decoded->layout, PixelLayout::Gray8);
}

TEST(ImageCodecTest, JpegEncoderTakesOnlyOpaqueEightBitPixels) {
  for (PixelLayout layout : {PixelLayout::Rgba8, PixelLayout::GrayAlpha8}) {
    EXPECT_FALSE(image_codec::encode_jpeg(gradient_image(4, 4, layout), 90));
  }
  // Three 16-bit samples make 6 bytes a pixel, so the buffer has its proper size and the refusal
  // has to come from the layout.
  image_codec::Image wide{2, 2, PixelLayout::Rgb16, std::vector<std::uint8_t>(2 * 2 * 6, 7)};
  EXPECT_FALSE(image_codec::encode_jpeg(wide, 90));
}

TEST(ImageCodecTest, WebpDecodesToRgbOrRgbaByItsAlpha) {
  auto opaque = image_codec::decode_image(epub_testing::webp_bytes(20, 10, false));
  ASSERT_TRUE(opaque) << opaque.error();
  EXPECT_EQ(opaque->layout, PixelLayout::Rgb8);
  EXPECT_EQ(opaque->width, 20u);
  auto translucent = image_codec::decode_image(epub_testing::webp_bytes(20, 10, true));
  ASSERT_TRUE(translucent) << translucent.error();
  EXPECT_EQ(translucent->layout, PixelLayout::Rgba8);
  // Compared byte for byte, alpha included, with no tolerance as in the JPEG test.
  EXPECT_EQ(translucent->pixels, gradient_image(20, 10, PixelLayout::Rgba8).pixels);
}

TEST(ImageCodecTest, FormatIsGuessedFromContentNotName) {
  EXPECT_EQ(image_codec::guess_format("GIF89a......"), ImageFormat::Gif);
  // The explicit length of 16 is needed because the literal contains zero bytes; without it the
  // view would end after five. The two RIFF inputs differ from the ninth byte on, so RIFF alone
  // must not count as WebP.
  EXPECT_EQ(image_codec::guess_format(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)),
            ImageFormat::Webp);
  EXPECT_EQ(image_codec::guess_format(std::string_view("RIFF\x10\0\0\0WAVEfmt ", 16)),
            ImageFormat::Unknown);
  EXPECT_EQ(image_codec::guess_format(""), ImageFormat::Unknown);
  EXPECT_FALSE(image_codec::decode_image("not an image at all"));
  // Recognising a format is not enough to decode it: this GIF header states a size of 1 by 1 and
  // then stops.
  EXPECT_FALSE(image_codec::decode_image(std::string_view("GIF89a\x01\0\x01\0", 10)));
}

struct WebpCase {
  const char* name;
  std::string input;
  bool converted;
};

// The function receives bytes without a name, so the opaque PNG is converted like a WebP picture.
// The picture with alpha stays as it is, in line with the JPEG encoder refusing alpha layouts.
TEST(WebpToJpegTest, ConvertsOpaquePicturesAndKeepsTheRest) {
  const std::vector<WebpCase> cases = {
      {"opaque webp", epub_testing::webp_bytes(16, 16, false), true},
      {"opaque RGB png under a webp name", epub_testing::png_bytes(16, 16, PixelLayout::Rgb8),
       true},
      {"webp with alpha stays webp", epub_testing::webp_bytes(16, 16, true), false},
      {"undecodable bytes", std::string("definitely not a picture"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = image_processor::webp_to_jpeg(c.input);
    EXPECT_EQ(result.converted, c.converted);
    if (c.converted) {
      EXPECT_EQ(image_codec::guess_format(result.bytes), ImageFormat::Jpeg);
      auto decoded = image_codec::decode_image(result.bytes);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->width, 16u);
    } else {
      // Unconverted input comes back byte for byte, so result.bytes is usable in both cases.
      EXPECT_EQ(result.bytes, c.input);
    }
  }
}

}  // namespace
}  // namespace tessarine::converter
