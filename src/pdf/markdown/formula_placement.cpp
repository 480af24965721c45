/*
 * Swaps formula placeholders for image tags, or back to LaTeX where no image exists. Placement
 * goes first and leaves the placeholders of formulas without an image in the text, and the restore
 * then handles those. Block tags bring blank lines with them, which can leave an equation number
 * from the same line on a line of its own; the removal of such numbers therefore has to follow
 * placement to catch them.
 */
#include "pdf/markdown/formula_placement.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/sha256.hpp"
#include "pdf/markdown/equation_number.hpp"
#include "pdf/markdown/sequential_replace.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {
namespace {

constexpr std::string_view kLogTarget = "tessarine::pdf::pdf";
// The renderer draws at 22 px and writes PNGs at three times the CSS size.
constexpr double kPixelRatio = 3.0;
// Turns an inline formula's height in CSS pixels into em.
constexpr double kFontSizePx = 22.0;

}  // namespace

// Has to give exactly the text that extraction put into the Markdown, since placement looks for it
// literally; a formula whose block flag differs from the extracted one is not found.
std::string formula_placeholder(const FormulaData& formula) {
  return formula.is_block ? fmt::format("__FORMULA_BLOCK_{}__", formula.hash)
                          : fmt::format("__FORMULA_INLINE_{}__", formula.hash);
}

std::string block_formula_tag(const FormulaData& formula, std::string_view file_name) {
  const double width = formula.width / kPixelRatio;
  std::string_view css_class = "math-display";
  std::string style;
  // In PNG pixels the limits are 1560 and 1080. A PNG 1800 wide gives 600 and fills; one 1000 wide
  // gives 333.3 and gets that fixed width; one 1200 wide gives 400 and keeps the plain class
  // without a style. An unknown width of 0 also stays plain.
  if (width >= 520.0) {
    css_class = "math-display fill";
  } else if (width > 0.0 && width <= 360.0) {
    css_class = "math-display short";
    style = fmt::format(
        "width:{:.1f}px !important; height:auto !important; max-width:none !important;", width);
  }
  LOG_DEBUG(kLogTarget, "Block formula: canvas {}x{}px -> actual {:.1f}px, class={}", formula.width,
            formula.height, width, css_class);
  if (style.empty()) {
    return fmt::format("\n\n<img src=\"math_images/{}\" alt=\"{}\" class=\"{}\" />\n\n", file_name,
                       "", css_class);
  }
  return fmt::format("\n\n<img src=\"math_images/{}\" alt=\"{}\" class=\"{}\" style=\"{}\" />\n\n",
                     file_name, "", css_class, style);
}

std::string inline_formula_tag(const FormulaData& formula, std::string_view file_name) {
  const double height = formula.height / kPixelRatio;
  const double width = formula.width / kPixelRatio;
  // A width of 0 would divide by zero, so the ratio is 0 then and the formula never counts as
  // tall.
  const double ratio = formula.width == 0 ? 0.0 : height / width;
  const bool tall = formula.width != 0 && (height > 35.0 || ratio > 0.7);
  // Kept when the PNG height is unknown (0).
  double em = 0.95;
  if (formula.height != 0) {
    // Two pixels are taken off the height, except where that would leave nothing or less.
    const double ink = height > 2.0 ? height - 2.0 : height;
    // The height is held between 0.8em and a cap that is higher for tall formulas. A PNG 72 high
    // gives 24, less 2 is 22, so 1em; one 48 high gives 14 / 22 = 0.64, raised to 0.8; one 120
    // high is tall, and 38 / 22 = 1.73 is cut to 1.3.
    em = std::min(std::max(ink / kFontSizePx, 0.8), tall ? 1.3 : 1.05);
  }
  LOG_DEBUG(kLogTarget,
            "Inline formula: canvas {}x{}px, actual {:.1f}x{:.1f}px (ratio {:.2f}), tall={}, "
            "target_height={:.2f}em",
            formula.width, formula.height, width, height, ratio, tall, em);
  return fmt::format(
      "<img src=\"math_images/{}\" alt=\"{}\" class=\"math-inline\"{} style=\"height:{:.3f}em;\" "
      "/>",
      file_name, "", tall ? " data-tall=\"true\"" : "", em);
}

std::string place_formula_images(std::string_view markdown,
                                 const std::vector<FormulaData>& formulas,
                                 const FormulaImageMap& images, PlacementCounts& counts) {
  // Without images the counts stay untouched: no formula is reported as not found.
  if (images.empty()) {
    return std::string(markdown);
  }
  std::vector<const FormulaData*> placed;
  std::vector<LiteralReplacement> steps;
  for (const auto& formula : formulas) {
    auto image = images.find(formula.hash);
    if (image == images.end()) {
      continue;  // no PNG: step 2 restores its LaTeX
    }
    std::string tag = formula.is_block ? block_formula_tag(formula, image->second)
                                       : inline_formula_tag(formula, image->second);
    steps.push_back({formula_placeholder(formula), std::move(tag)});
    // Grows in step with the replacement list, so index i below names the same formula in both.
    // The pointers refer to the caller's vector, which must not change meanwhile.
    placed.push_back(&formula);
  }

  auto result = replace_literals_sequentially_counted(markdown, steps);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool block = placed[i]->is_block;
    const std::size_t replaced = result.replaced[i];
    if (replaced == 0) {
      LOG_WARN(kLogTarget, "Placeholder not found in markdown ({}): {}", block ? "block" : "inline",
               steps[i].needle);
      ++counts.not_found;
      continue;
    }
    (block ? counts.block : counts.inline_) += replaced;
    LOG_DEBUG(kLogTarget, "Replaced {} occurrences of {} placeholder: {} -> {}", replaced,
              block ? "block" : "inline", steps[i].needle, steps[i].replacement);
  }
  // A member of a local is not moved implicitly on return; without the move the whole book text
  // would be copied.
  return std::move(result.text);
}

infrastructure::Result<std::string> remove_standalone_equation_numbers(std::string_view markdown) {
  static const infrastructure::Regex pattern(
      fmt::format(R"(^\s*\(({})\)\s*$)", kEquationNumberPattern), {.multiline = true});
  bool candidate = false;
  auto looked = pattern.try_for_each(markdown, [&](const infrastructure::RegexMatch&) {
    candidate = true;
    // One match is enough to know that the walk is needed, so the search stops here.
    return false;
  });
  if (!looked) {
    return infrastructure::fail(std::move(looked.error()));
  }
  if (!candidate) {
    return std::string(markdown);
  }
  // A line "(12)" in a code listing is code, not an equation number. The code is looked for
  // only when a candidate line exists, which is rare.
  return markdown_of(replace_outside_code(pattern, BookText::with_code_found(markdown),
                                          [](const infrastructure::RegexMatch&) { return ""; }));
}

infrastructure::Result<std::string> restore_formula_placeholders(
    std::string_view markdown, const std::vector<ExtractedFormula>& formulas,
    std::size_t& restored) {
  static const infrastructure::Regex pattern("__FORMULA_(BLOCK|INLINE)_([a-f0-9]+)__");
  std::unordered_map<std::string, const ExtractedFormula*> by_hash;
  for (const auto& formula : formulas) {
    // The key is computed anew from the LaTeX and matches the placeholder because extraction
    // hashed the same decoded text. The map points into the caller's vector.
    by_hash.insert_or_assign(infrastructure::sha256_hex(formula.latex), &formula);
  }
  // Starts from zero on each call, whereas placement adds to the counts it is given.
  restored = 0;
  return pattern.try_replace_all(markdown, [&](const infrastructure::RegexMatch& match) {
    const std::string hash(*match.group(2));
    auto found = by_hash.find(hash);
    if (found == by_hash.end()) {
      LOG_WARN(kLogTarget, "Cannot restore formula with hash {}: original LaTeX not found", hash);
      // The marker replaces the placeholder so that no raw hash is left in the book; it is not
      // counted as restored.
      return std::string("[Formula rendering failed]");
    }
    ++restored;
    const ExtractedFormula& formula = *found->second;
    // Extraction stored the LaTeX decoded, so a source "$a &lt; b$" comes back as "$a < b$".
    return formula.is_block ? fmt::format("$${}$$", formula.latex)
                            : fmt::format("${}$", formula.latex);
  });
}

}  // namespace tessarine::pdf
