// Brings the OCR's mathematics into dollar notation with equation numbers after the formula:
// "\[...\]" -> a "$$" block between blank lines, "\(...\)" -> "$...$", and
// "$$ ... \tag{n} ... $$" -> "$$ ... $$ (n)".
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::pdf {

// Errors: a pattern whose match could not be completed.
infrastructure::Result<std::string> normalize_latex_delimiters(std::string_view markdown);
infrastructure::Result<std::string> normalize_tag_numbers(std::string_view markdown);

}  // namespace tessarine::pdf
