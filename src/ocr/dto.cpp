/*
 * Copies an OCR reading from its wire records into the post-OCR records, page by page and image by
 * image, so the two share no storage.
 */
#include "ocr/dto.hpp"

namespace tessarine::ocr::dto {

OcrResponse OcrResponse::from(const ocr::mistral_ocr::MistralOcrResponse& response) {
  OcrResponse copy;
  copy.pages.reserve(response.pages.size());
  for (const auto& page : response.pages) {
    OcrPage& out = copy.pages.emplace_back();
    out.markdown = page.markdown;
    out.dimensions = page.dimensions;
    out.index = page.index;
    out.images.reserve(page.images.size());
    for (const auto& image : page.images) {
      // Positional: the image data comes second here, but last in the wire record.
      out.images.push_back(OcrImage{image.id, image.image_base64, image.top_left_x,
                                    image.top_left_y, image.bottom_right_x, image.bottom_right_y});
    }
  }
  return copy;
}

}  // namespace tessarine::ocr::dto
