// Cleans an OCR reading before its pages are combined into a book: running heads and feet,
// footnote blocks and footnote markers go. Never fails; thread-safe.
#pragma once

#include <vector>

#include "ocr/mistral_ocr.hpp"

namespace tessarine::pdf::preprocessor {

// As many pages as the reading has, in order, each with its index, images and dimensions
// unchanged and its Markdown cleaned.
std::vector<ocr::mistral_ocr::MistralPage> preprocess_ocr_pages(
    const ocr::mistral_ocr::MistralOcrResponse& response);

}  // namespace tessarine::pdf::preprocessor
