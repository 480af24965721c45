// Image codecs: decoding PNG, JPEG and WebP (format guessed from the content) and encoding PNG
// and JPEG. Pure functions over byte buffers; safe to call from any thread. Failures are
// returned as the codec's error text, never thrown.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::converter::image_codec {

enum class ImageFormat { Png, Jpeg, Webp, Gif, Unknown };

// Recognises the format from the first bytes (signatures), whatever the file name says.
ImageFormat guess_format(std::string_view bytes) noexcept;

// How the samples of one pixel are laid out. 16-bit samples are stored in native byte order.
enum class PixelLayout { Gray8, GrayAlpha8, Rgb8, Rgba8, Gray16, GrayAlpha16, Rgb16, Rgba16 };

std::size_t bytes_per_pixel(PixelLayout layout) noexcept;
bool has_alpha(PixelLayout layout) noexcept;

// A decoded picture: rows top to bottom, tightly packed (no row padding).
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<std::uint8_t> pixels;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads the width and height of a PNG, JPEG or WebP from its header alone, without decoding
// the pixels (to refuse oversized pictures before allocating for them).
std::expected<ImageSize, std::string> read_image_size(std::string_view bytes);

// Decodes PNG (chunk CRCs checked), JPEG or WebP, keeping the picture's own layout: a PNG keeps
// its channels and bit depth (palettes expand to RGB, or RGBA when they carry transparency;
// depths below 8 expand to 8), a JPEG decodes to Gray8 or Rgb8, a WebP to Rgb8 or Rgba8.
std::expected<Image, std::string> decode_image(std::string_view bytes);

// Encodes any layout as PNG at a fast zlib level.
std::expected<std::string, std::string> encode_png(const Image& image);

// Encodes opaque 8-bit pictures (Gray8 or Rgb8) as baseline JPEG at `quality` (1-100); any other
// layout is refused.
std::expected<std::string, std::string> encode_jpeg(const Image& image, int quality);

}  // namespace tessarine::converter::image_codec
