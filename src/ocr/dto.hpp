// The post-OCR copies of an OCR reading (OcrResponse, OcrPage, OcrImage), kept apart from the
// wire records so the page check and the page image rebuild do not depend on the JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ocr/mistral_ocr.hpp"
#include "ocr/page_dimensions.hpp"

namespace tessarine::ocr::dto {

struct OcrImage {
  std::string id;
  std::optional<std::string> image_base64;
  std::int32_t top_left_x = 0;
  std::int32_t top_left_y = 0;
  std::int32_t bottom_right_x = 0;
  std::int32_t bottom_right_y = 0;

  bool operator==(const OcrImage&) const = default;
};

struct OcrPage {
  std::string markdown;
  std::vector<OcrImage> images;
  std::optional<OcrPageDimensions> dimensions;
  std::size_t index = 0;  // the wire record's index, widened

  bool operator==(const OcrPage&) const = default;
};

struct OcrResponse {
  std::vector<OcrPage> pages;

  // A deep copy: every page and image in order, every field; nothing dropped or renumbered.
  static OcrResponse from(const ocr::mistral_ocr::MistralOcrResponse& response);

  bool operator==(const OcrResponse&) const = default;
};

}  // namespace tessarine::ocr::dto
