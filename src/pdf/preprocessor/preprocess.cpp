/*
 * Removes running lines over all pages at once, then takes the pages in order through the two
 * per-page steps, which share a lookup for code that also draws on the pages already finished.
 */
#include "pdf/preprocessor/preprocess.hpp"

#include <memory>
#include <span>

#include "pdf/preprocessor/header_footer_removal.hpp"
#include "pdf/preprocessor/page_code.hpp"
#include "pdf/preprocessor/page_preprocessors.hpp"

namespace tessarine::pdf::preprocessor {
using ocr::mistral_ocr::MistralPage;

std::vector<MistralPage> preprocess_ocr_pages(
    const ocr::mistral_ocr::MistralOcrResponse& response) {
  std::vector<std::unique_ptr<PagePreprocessor>> steps;
  // Must come first: the next step deletes the sup markers that this one makes.
  steps.push_back(std::make_unique<InlineFootnoteMarkerPreprocessor>());
  steps.push_back(std::make_unique<FootnotePreprocessor>());

  std::vector<MistralPage> pages = remove_headers_footers(response.pages);
  ListingCarry carry;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The pages before this one are cleaned already: the page join reads them so.
    const std::span<const MistralPage> before(pages.data(), i);
    const CodeFinder find_code = [&](std::string_view markdown) {
      return page_code(markdown, carry.onto(before, markdown));
    };
    // pages[i] stays moved-from until the steps end; the lookup reads only pages below i.
    PageWithCode page{std::move(pages[i]), std::nullopt};
    for (const auto& step : steps) {
      page = step->process(std::move(page), find_code);
    }
    pages[i] = std::move(page.page);
  }
  return pages;
}

}  // namespace tessarine::pdf::preprocessor
