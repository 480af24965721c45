#include "pdf/preprocessor/page_code.hpp"

#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/markdown/open_blocks.hpp"

namespace tessarine::pdf::preprocessor {
using markdown::SourceRange;
using ocr::mistral_ocr::MistralPage;

namespace {

// Only a page with a fence can finish a listing.
bool may_hold_fence(std::string_view page) {
  return page.find("```") != std::string_view::npos || page.find("~~~") != std::string_view::npos;
}

// What the page leaves open, read as the page join reads it: without the lines it gave to the
// page before, and cleaned of the OCR's HTML.
OpenEnd open_end(std::string_view page, std::size_t carried) {
  page.remove_prefix(carried);
  if (page.find('<') == std::string_view::npos) {
    return find_open_end(page);
  }
  auto cleaned = clean_html_tags(page);
  return cleaned ? find_open_end(*cleaned) : OpenEnd{};
}

}  // namespace

std::size_t ListingCarry::carried_onto_known(std::span<const MistralPage> pages,
                                             std::size_t index) {
  if (index == 0 || !may_hold_fence(pages[index].markdown)) {
    return 0;
  }
  return listing_continuation(open_end(pages[index - 1].markdown, carried_[index - 1]),
                              pages[index].markdown);
}

std::size_t ListingCarry::onto(std::span<const MistralPage> before, std::string_view page) {
  if (before.empty() || !may_hold_fence(page)) {
    return 0;
  }
  // What the page before gave to its own predecessor, learned in order from the first page.
  while (carried_.size() < before.size()) {
    carried_.push_back(carried_onto_known(before, carried_.size()));
  }
  return listing_continuation(open_end(before.back().markdown, carried_[before.size() - 1]), page);
}

CodeMap page_code(std::string_view page, std::size_t carried) {
  const CodeMap own = CodeMap::find(page.substr(carried));
  if (carried == 0) {
    return own;
  }
  std::size_t listing_end = carried;
  while (listing_end > 0 && (page[listing_end - 1] == '\n' || page[listing_end - 1] == '\r')) {
    --listing_end;
  }
  std::vector<SourceRange> ranges;
  ranges.reserve(own.ranges().size() + 1);
  if (listing_end > 0) {
    ranges.push_back({0, listing_end});
  }
  for (const SourceRange& range : own.ranges()) {
    ranges.push_back({range.start + carried, range.end + carried});
  }
  return CodeMap(std::move(ranges));
}

}  // namespace tessarine::pdf::preprocessor
