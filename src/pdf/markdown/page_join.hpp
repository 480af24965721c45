// The book's Markdown made from the OCR's pages: each page behind its marker comment line, pages
// separated by a blank line.
//
// Each page is cleaned of the OCR's HTML on its own (clean_html_tags: its code stays as written),
// and what it leaves open ends at its end (open_blocks.hpp), so no page can take in the next. A
// listing that the OCR split over two pages goes on instead: the lines of the next page that finish
// it move in front of that page's marker, so the listing stays one code block with no marker in it,
// and the prose after it stays prose: every line of every page is in the book once, in order, on
// its own page or carried onto the one before. Table rows and a sentence that a page end cut go
// on the same way (page_continuation.hpp). Runs of blank lines are cut to one across the seams
// between pages as within them.
#pragma once

#include <string>
#include <vector>

#include "document/markdown/events.hpp"
#include "infrastructure/error.hpp"

namespace tessarine::pdf {

struct MarkedPage {
  std::string marker;    // the page marker comment, without its line feed
  std::string markdown;  // the page's text
};

struct JoinedPages {
  std::string markdown;
  std::vector<markdown::Event> events;  // the book's parse, which the next passes go on with
};

// Error: a clean-up pattern whose match could not be completed.
infrastructure::Result<JoinedPages> join_marked_pages(std::vector<MarkedPage> pages);

}  // namespace tessarine::pdf
