// Small generated pictures in every format the builder handles.
#pragma once

#include <cstdint>
#include <string>

#include "converter/image_codec.hpp"

namespace tessarine::converter::epub_testing {

// A width x height gradient in the given layout (8-bit layouts only).
image_codec::Image gradient_image(std::uint32_t width, std::uint32_t height,
                                  image_codec::PixelLayout layout);

std::string png_bytes(std::uint32_t width, std::uint32_t height,
                      image_codec::PixelLayout layout = image_codec::PixelLayout::Rgb8);
std::string jpeg_bytes(std::uint32_t width, std::uint32_t height);
// Lossy opaque WebP, or lossless WebP with an alpha channel.
std::string webp_bytes(std::uint32_t width, std::uint32_t height, bool with_alpha);

}  // namespace tessarine::converter::epub_testing
