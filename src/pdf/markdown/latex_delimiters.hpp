// Brings the OCR's mathematics into dollar notation with equation numbers after the formula:
// "\[...\]" -> a "$$" block between blank lines, "\(...\)" -> "$...$", and
// "$$ ... \tag{n} ... $$" -> "$$ ... $$ (n)".
#pragma once

#include <string>
#include <string_view>

namespace tessarine::pdf {

std::string normalize_latex_delimiters(std::string_view markdown);
std::string normalize_tag_numbers(std::string_view markdown);

}  // namespace tessarine::pdf
