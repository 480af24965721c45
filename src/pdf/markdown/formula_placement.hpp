// Text work of conversion step 2 on the book's Markdown: image tags for rendered formulas in
// place of their placeholders, removal of equation numbers left alone on a line, and the
// LaTeX restore of every placeholder still left. Pure functions; no shared state.
//
// Placeholders are "__FORMULA_BLOCK_<hash>__" / "__FORMULA_INLINE_<hash>__", the hash being the
// SHA-256 of the formula's LaTeX in lower-case hex. Tag sizes come from the PNG's pixels, which
// are three times the formula's CSS size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/conversion_records.hpp"
#include "pdf/markdown/formula_data.hpp"
#include "pdf/markdown/formula_images.hpp"

namespace tessarine::pdf {

std::string formula_placeholder(const FormulaData& formula);

// "\n\n<img src=\"math_images/<file>\" alt=\"\" class=\"math-display[ short| fill]\"[ style]
// />\n\n", the class and width chosen from the PNG width.
std::string block_formula_tag(const FormulaData& formula, std::string_view file_name);
// "<img ... class=\"math-inline\"[ data-tall=\"true\"] style=\"height:<em>em;\" />".
std::string inline_formula_tag(const FormulaData& formula, std::string_view file_name);

struct PlacementCounts {
  std::size_t block = 0;      // block occurrences replaced
  std::size_t inline_ = 0;    // inline occurrences replaced
  std::size_t not_found = 0;  // formulas with an image whose placeholder was not in the text
};

// For each formula in order that has an image: every occurrence of its placeholder becomes
// its tag; a placeholder not in the text (e.g. already replaced for an earlier formula of the
// same hash) counts as not found. Equal to doing these replacements one after another over
// the whole text, but in one pass over the text.
std::string place_formula_images(std::string_view markdown,
                                 const std::vector<FormulaData>& formulas,
                                 const FormulaImageMap& images, PlacementCounts& counts);

// Removes every line holding only "(digits)" together with the white space around it that the
// line pattern takes in (blank lines before it included); such lines in code stay. Error: a
// match that could not be completed.
infrastructure::Result<std::string> remove_standalone_equation_numbers(std::string_view markdown);

// Every placeholder left becomes "$$latex$$" or "$latex$" after the display flag stored for its
// hash (the last formula of that hash wins, whatever the placeholder's own kind), or
// "[Formula rendering failed]" when no formula has its hash. `restored` counts the first kind.
// Error: a match that could not be completed.
infrastructure::Result<std::string> restore_formula_placeholders(
    std::string_view markdown, const std::vector<ExtractedFormula>& formulas,
    std::size_t& restored);

}  // namespace tessarine::pdf
