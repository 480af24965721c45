// Turns WebP book images into JPEG, which every e-book reader can show.
#pragma once

#include <string>

namespace tessarine::converter::image_processor {

struct ConvertedImage {
  std::string bytes;
  bool converted = false;  // false: `bytes` are the input, unchanged
};

// Decodes `bytes` (format recognised from the content) and re-encodes them as JPEG at quality 90.
// Never fails: when decoding fails, or the picture is not opaque 8-bit (the JPEG encoder takes
// no alpha channel), the input comes back unchanged with a warning in the log.
ConvertedImage webp_to_jpeg(std::string bytes);

}  // namespace tessarine::converter::image_processor
