// Brings the OCR's mathematics into dollar notation with equation numbers after the formula:
// "\[...\]" -> a "$$" block between blank lines, "\(...\)" -> "$...$", and
// "$$ ... \tag{n} ... $$" -> "$$ ... $$ (n)".
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/error.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

// Code is left as it is (the text forms find it themselves). Errors: a pattern whose match
// could not be completed.
infrastructure::Result<std::string> normalize_latex_delimiters(std::string_view markdown);
infrastructure::Result<BookText> normalize_latex_delimiters(const BookText& text);
infrastructure::Result<std::string> normalize_tag_numbers(std::string_view markdown);
infrastructure::Result<BookText> normalize_tag_numbers(const BookText& text);

}  // namespace tessarine::pdf
