// Removal of running heads and feet: lines that recur near the top or the bottom of at least
// half of the pages (readings of three pages or more). Pure apart from one info record.
#pragma once

#include <vector>

#include "ocr/mistral_ocr.hpp"

namespace tessarine::pdf::preprocessor {

// Returns the pages with running lines removed, or unchanged when none recur. When anything is
// removed, every page is rebuilt from its lines (joined with "\n" and trimmed, but for the
// indentation of its first line).
std::vector<ocr::mistral_ocr::MistralPage> remove_headers_footers(
    const std::vector<ocr::mistral_ocr::MistralPage>& pages);

}  // namespace tessarine::pdf::preprocessor
