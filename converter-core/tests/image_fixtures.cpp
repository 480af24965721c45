/*
 * Generates pictures in memory and encodes them as PNG, JPEG or WebP, returning the encoded bytes
 * in a std::string. Each encoder starts from gradient_image, whose pixels follow from size and
 * layout alone, so equal arguments give equal pixels. A failed encoding throws std::runtime_error,
 * so a caller gets either encoded bytes or an exception.
 */
#include "image_fixtures.hpp"

#include <webp/encode.h>

#include <stdexcept>

namespace tessarine::converter::epub_testing {

using image_codec::Image;
using image_codec::PixelLayout;

Image gradient_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  const std::size_t channels = image_codec::bytes_per_pixel(layout);
  image.pixels.resize(std::size_t{width} * height * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &image.pixels[(std::size_t{y} * width + x) * channels];
      for (std::size_t c = 0; c < channels; ++c) {
        // The x term runs from 0 to 255 across the row; the divisor is at least 1, so a picture
        // one pixel wide doesn't divide by zero. Sums wrap at 256: width 40, x = 39, y = 0,
        // channel 2 gives 255 + 120 = 375, stored as 119.
        pixel[c] =
            static_cast<std::uint8_t>((x * 255 / std::max(1u, width - 1) + c * 60 + y) & 0xFF);
      }
      // Alpha is the last channel and overwrites the gradient value just stored there.
      if (image_codec::has_alpha(layout)) {
        pixel[channels - 1] = static_cast<std::uint8_t>(x % 2 == 0 ? 255 : 128);
      }
    }
  }
  return image;
}

std::string png_bytes(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  auto encoded = image_codec::encode_png(gradient_image(width, height, layout));
  if (!encoded)
    throw std::runtime_error(encoded.error());
  return *encoded;
}

std::string jpeg_bytes(std::uint32_t width, std::uint32_t height) {
  auto encoded = image_codec::encode_jpeg(gradient_image(width, height, PixelLayout::Rgb8), 85);
  if (!encoded)
    throw std::runtime_error(encoded.error());
  return *encoded;
}

std::string webp_bytes(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  uint8_t* output = nullptr;
  std::size_t size = 0;
  if (with_alpha) {
    Image image = gradient_image(width, height, PixelLayout::Rgba8);
    size = WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(width),
                                  static_cast<int>(height), static_cast<int>(width * 4), &output);
  } else {
    Image image = gradient_image(width, height, PixelLayout::Rgb8);
    size = WebPEncodeRGB(image.pixels.data(), static_cast<int>(width), static_cast<int>(height),
                         static_cast<int>(width * 3), 80.0f, &output);
  }
  if (size == 0)
    throw std::runtime_error("WebP encoding failed");
  // The encoder allocated the output, so the bytes are copied before WebPFree releases it.
  std::string bytes(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return bytes;
}

}  // namespace tessarine::converter::epub_testing
