// Marks the book's headings for the EPUB builder: a heading that opens an OCR page starts a
// chapter ("{... .chapter-marker epub-type="chapter"}"); every other "#" line gets ".unlisted".
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/markdown/chapter_selector.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

// For each page's Markdown in order, its first non-empty line when that is a level 1-3 heading.
std::vector<HeadingLine> collect_page_first_line_headings(
    std::span<const std::string> page_markdowns);

// Lines inside code blocks are left alone. The text form finds the code itself.
std::string inject_hidden_chapter_markers(std::string_view markdown,
                                          std::span<const HeadingLine> page_first_headings);
BookText inject_hidden_chapter_markers(const BookText& text,
                                       std::span<const HeadingLine> page_first_headings);

// Rewrites one heading line (without its line feed) as a chapter start.
std::string ensure_selected_heading(std::string_view line);

}  // namespace tessarine::pdf
