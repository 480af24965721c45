// Marks the book's headings for the EPUB builder: the heading that opens an OCR page starts a
// chapter ("{... .chapter-marker epub-type="chapter"}"); every other heading line gets
// ".unlisted". Headings are the lines CommonMark reads as headings ("# Title"); a line that only
// begins with "#" ("#1 bestseller", "#hashtag") is prose and stays as the OCR wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/markdown/chapter_selector.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

// A level 1-3 heading that is the first non-empty line of its page.
struct PageFirstHeading {
  HeadingLine heading;
  std::size_t line_start = 0;  // where its line starts in the book's Markdown

  bool operator==(const PageFirstHeading&) const = default;
};

// The heading lines of the book's Markdown, as CommonMark reads them.
struct BookHeadings {
  std::vector<PageFirstHeading> page_first;  // in document order
  std::vector<std::size_t> lines;            // where every heading line starts, in order
};

// A page is the text after a page marker line ("<!--TESSARINE_PAGE:{n}-->") up to the next one;
// text before the first marker belongs to no page, and a text without markers is one page. The
// page-first headings are found by position, as the text stands now, so a heading of the same
// words elsewhere is no chapter start.
BookHeadings collect_page_first_line_headings(const BookText& book);

// Marks every heading line; unchanged when no page opens with a heading. Lines inside code are
// left alone.
BookText inject_hidden_chapter_markers(const BookText& text, const BookHeadings& headings);
// The same, finding the code and the headings itself.
std::string inject_hidden_chapter_markers(std::string_view markdown);

// Rewrites one heading line (without its line feed) as a chapter start.
std::string ensure_selected_heading(std::string_view line);

}  // namespace tessarine::pdf
