/*
 * Re-encodes image bytes as JPEG and hands back the original bytes with a false flag when either
 * step fails.
 */
#include "converter/image_processor.hpp"

#include "converter/image_codec.hpp"
#include "infrastructure/logging.hpp"

namespace tessarine::converter::image_processor {

namespace {
constexpr const char* kLogTarget = "tessarine::converter::image_processor";
constexpr int kJpegQuality = 90;
}  // namespace

ConvertedImage webp_to_jpeg(std::string bytes) {
  auto decoded = image_codec::decode_image(bytes);
  if (!decoded) {
    LOG_WARN(kLogTarget, "WebP→JPEG decoding failed: {}, keeping original bytes", decoded.error());
    return {std::move(bytes), false};
  }
  // An image with alpha decodes to Rgba8, which encode_jpeg refuses, so it keeps its original
  // format and transparency.
  auto encoded = image_codec::encode_jpeg(*decoded, kJpegQuality);
  if (!encoded) {
    LOG_WARN(kLogTarget, "WebP→JPEG encoding failed, keeping original bytes");
    return {std::move(bytes), false};
  }
  return {std::move(*encoded), true};
}

}  // namespace tessarine::converter::image_processor
