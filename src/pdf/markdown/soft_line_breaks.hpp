// Turns the OCR's line ends into Markdown hard breaks (two trailing spaces), except where
// trailing spaces would change the structure or the code: before blank lines, on fence lines,
// headings, quotes, list items, table rows, thematic breaks and indented lines, and at every
// line end that lies in code (code_map.hpp).
#pragma once

#include <string>
#include <string_view>

#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

// Finds the code itself.
std::string enforce_soft_line_breaks(std::string_view markdown);
// The same; the code map moves along.
BookText enforce_soft_line_breaks(const BookText& text);

}  // namespace tessarine::pdf
