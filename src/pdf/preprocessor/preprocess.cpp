#include "pdf/preprocessor/preprocess.hpp"

#include <memory>

#include "pdf/preprocessor/header_footer_removal.hpp"
#include "pdf/preprocessor/page_preprocessors.hpp"

namespace tessarine::pdf::preprocessor {
using ocr::mistral_ocr::MistralPage;

std::vector<MistralPage> preprocess_ocr_pages(
    const ocr::mistral_ocr::MistralOcrResponse& response) {
  std::vector<std::unique_ptr<PagePreprocessor>> steps;
  steps.push_back(std::make_unique<InlineFootnoteMarkerPreprocessor>());
  steps.push_back(std::make_unique<FootnotePreprocessor>());

  std::vector<MistralPage> pages = remove_headers_footers(response.pages);
  for (MistralPage& page : pages) {
    for (const auto& step : steps) {
      page = step->process(page);
    }
  }
  return pages;
}

}  // namespace tessarine::pdf::preprocessor
