// Turns the few HTML tags the OCR writes into Markdown: line breaks, paragraphs, bold and
// italics; drops layout wrappers (div, span, article, ...) and cuts runs of blank lines. No other
// tag is touched, and code (code_map.hpp) keeps every character: a listing of web markup or a
// code span that shows a tag is the book's text.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/error.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

// Error: a pattern whose match could not be completed.
infrastructure::Result<std::string> clean_html_tags(std::string_view markdown);
// The same over a text whose code is known; the code map moves along.
infrastructure::Result<BookText> clean_html_tags(const BookText& text);

}  // namespace tessarine::pdf
