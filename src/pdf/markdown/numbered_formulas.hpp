// Moves equation numbers "(n)" out of formula lines into one centred block below each group
// of adjacent formulas; groups without a number stay exactly as they were.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/error.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

// One formula occurrence: a display formula with its "$$", or a line (or lines) of inline
// formulas, trimmed; the number's digits as written, without parentheses.
struct MarkdownSegment {
  std::string latex;
  std::optional<std::string> number;
  bool is_display = false;
};

// Formulas are looked for outside code only (the text form finds the code itself). Error: a
// pattern whose match could not be completed (the text is never half restructured).
infrastructure::Result<std::string> restructure_numbered_formulas(std::string_view markdown);
infrastructure::Result<BookText> restructure_numbered_formulas(const BookText& text);

}  // namespace tessarine::pdf
