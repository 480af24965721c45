/*
 * Stores the embedded images of one OCR page as PNG files, strictly in page order. Each text is
 * cut down to its Base64 part, decoded to bytes, decoded again to pixels, brought to RGBA and
 * handed to the PNG encoder. The first failure ends the whole call: the caller then gets the error
 * alone, while files stored for earlier images of the page stay on disk. No state is kept between
 * calls.
 */
#include "image_rebuild/fallback.hpp"

#include <cstring>

#include <fmt/format.h>

#include "converter/image_codec.hpp"
#include "image_rebuild/png_encoder.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/base64.hpp"

namespace tessarine::image_rebuild::fallback {
using converter::image_codec::Image;
using converter::image_codec::PixelLayout;
using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;

namespace {

constexpr const char* kLogTarget = "tessarine::image_rebuild::fallback";

// Any decoded layout as 8-bit RGBA (16-bit samples keep their high byte; grey fills R, G, B).
Image to_rgba8(Image image) {
  if (image.layout == PixelLayout::Rgba8) {
    return image;
  }
  // Widened before the multiplication, so a large picture such as 70000 x 70000 (4.9 billion
  // pixels) does not wrap at 32 bits.
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const std::size_t in_step = converter::image_codec::bytes_per_pixel(image.layout);
  const bool wide = image.layout == PixelLayout::Gray16 ||
                    image.layout == PixelLayout::GrayAlpha16 ||
                    image.layout == PixelLayout::Rgb16 || image.layout == PixelLayout::Rgba16;
  const std::size_t sample_bytes = wide ? 2 : 1;
  // The channel count follows from the pixel size: Rgb16 takes 6 bytes with 2-byte samples, so 3
  // channels.
  const std::size_t channels = in_step / sample_bytes;
  auto sample = [&](const std::uint8_t* pixel, std::size_t channel) -> std::uint8_t {
    if (!wide) {
      return pixel[channel];
    }
    std::uint16_t value = 0;
    // The byte buffer gives no alignment promise for 16-bit reads, so the sample is copied out in
    // native byte order. The shift then drops the low byte without rounding: 0x12FF becomes 0x12.
    std::memcpy(&value, pixel + channel * 2, 2);
    return static_cast<std::uint8_t>(value >> 8);
  };
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.layout = PixelLayout::Rgba8;
  out.pixels.resize(pixels * 4);
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, in += in_step, dst += 4) {
    if (channels <= 2) {
      dst[0] = dst[1] = dst[2] = sample(in, 0);
      // A second channel beside grey is alpha; a layout without alpha becomes fully opaque.
      dst[3] = channels == 2 ? sample(in, 1) : 255;
    } else {
      dst[0] = sample(in, 0);
      dst[1] = sample(in, 1);
      dst[2] = sample(in, 2);
      dst[3] = channels == 4 ? sample(in, 3) : 255;
    }
  }
  return out;
}

}  // namespace

std::string_view fallback_payload(std::string_view data) {
  if (!data.starts_with("data:")) {
    return data;
  }
  std::size_t first_comma = data.find(',');
  if (first_comma == std::string_view::npos) {
    return data;
  }
  std::string_view rest = data.substr(first_comma + 1);
  // Without a second comma find gives npos, which substr cuts to the end of the text. The result
  // is a view into the caller's text and must not outlive it.
  return rest.substr(0, rest.find(','));
}

Result<std::vector<RebuiltImage>> fetch_and_save_page_fallback_images(
    const ocr::dto::OcrPage& page, const std::filesystem::path& images_dir) {
  std::vector<RebuiltImage> stored;
  stored.reserve(page.images.size());
  for (std::size_t position = 0; position < page.images.size(); ++position) {
    const ocr::dto::OcrImage& image = page.images[position];
    if (!image.image_base64) {
      return fail(AppError::processing(fmt::format(
          "Fallback failed: Page {} image {} has no base64 payload", page.index, image.id)));
    }
    auto bytes = infrastructure::base64_decode(fallback_payload(*image.image_base64));
    if (!bytes) {
      return fail(AppError::processing(
          fmt::format("Fallback failed: base64 decode error for Page {} image {}: {}", page.index,
                      image.id, bytes.error())));
    }
    auto decoded = converter::image_codec::decode_image(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!decoded) {
      return fail(AppError::processing(
          fmt::format("Fallback failed: image decode error for Page {} image {}: {}", page.index,
                      image.id, decoded.error())));
    }
    // The encoder refuses every layout but Rgba8, so the conversion has to come first; a picture
    // already in that layout passes through unchanged.
    Image picture = to_rgba8(std::move(*decoded));
    // The file name is built from the position, not the image id, so two images with the same id
    // on a page still get separate files.
    auto saved = png_encoder::encode_png_atomically(ImageKey{page.index, image.id}, position,
                                                    picture, images_dir, true);
    if (!saved) {
      return fail(saved.error());
    }
    LOG_WARN(kLogTarget,
             "Fallback warning: Page {} image {} recovered via Mistral Base64 "
             "(quality_degraded=true)",
             page.index, image.id);
    stored.push_back(std::move(*saved));
  }
  return stored;
}

}  // namespace tessarine::image_rebuild::fallback
