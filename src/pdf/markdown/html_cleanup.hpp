// Turns the few HTML tags the OCR writes into Markdown: line breaks, paragraphs, bold and
// italics; drops layout wrappers (div, span, article, ...). No other tag is touched.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::pdf {

// Error: a pattern whose match could not be completed.
infrastructure::Result<std::string> clean_html_tags(std::string_view markdown);

}  // namespace tessarine::pdf
