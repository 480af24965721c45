// Cuts every LaTeX formula out of the book's Markdown and puts a placeholder named by the
// SHA-256 of the formula's decoded LaTeX in its place: "__FORMULA_BLOCK_{hash}__" for "$$...$$"
// and for an inline formula standing alone on its line, "__FORMULA_INLINE_{hash}__" otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/error.hpp"
#include "pdf/conversion_records.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

struct FormulaExtraction {
  std::string markdown;
  std::vector<ExtractedFormula> formulas;  // display formulas first, then inline; repeats kept
};

// "&lt;", then "&gt;", then "&amp;" decoded, in three passes.
std::string decode_formula_entities(std::string_view latex);
std::string block_placeholder(std::string_view key);
std::string inline_placeholder(std::string_view key);

// Formulas are looked for outside code only, and code keeps its text (the text form finds the
// code itself).
infrastructure::Result<FormulaExtraction> extract_formulas(std::string_view markdown);
infrastructure::Result<FormulaExtraction> extract_formulas(const BookText& text);

}  // namespace tessarine::pdf
