/*
 * Finds formulas in two passes and swaps them for placeholders at the end. The first pass takes
 * display formulas; the second runs on a copy with those blanked out and sorts inline formulas
 * into inline and block. Both passes only collect pairs of source text and placeholder, and one
 * sequential replacement then applies them to the original Markdown. The order of the pairs
 * matters, display before inline.
 */
#include "pdf/markdown/formula_extraction.hpp"

#include <set>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/sha256.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/equation_number.hpp"
#include "pdf/markdown/sequential_replace.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

namespace {

constexpr const char* kLogTarget = "tessarine::pdf::pdf";

using infrastructure::Regex;
using infrastructure::RegexMatch;

const Regex& display_pattern() {
  // A formula may run over several lines, and the lazy group stops at the nearest closing pair:
  // "$$a$$ b $$c$$" gives two matches.
  static const Regex pattern(R"((?s)\$\$(.*?)\$\$)");
  return pattern;
}

const Regex& inline_pattern() {
  // The content can hold neither a dollar sign nor a line break, so a lone "$" cannot pair with
  // one in a later line.
  static const Regex pattern(R"(\$([^\$\n]+?)\$)");
  return pattern;
}

const Regex& alone_on_line_pattern() {
  // An equation number in parentheses may follow the formula, as in "$x$ (12)". The formula's
  // group comes before the inserted number pattern, so it stays group 1 whatever groups that
  // pattern holds.
  static const Regex pattern(
      fmt::format(R"((?m)^\s*\$([^\$\n]+?)\$\s*(?:\({}\))?\s*$)", kEquationNumberPattern));
  return pattern;
}

struct FormulaMatch {
  std::string whole;
  std::string text;  // trimmed, not yet decoded
};

// Collects the pattern's matches outside code in text order. One whose content is only white
// space, such as "$$ $$", is dropped here; it gets no placeholder and its text stays as it is.
infrastructure::Result<std::vector<FormulaMatch>> non_empty_matches(const Regex& pattern,
                                                                    const BookText& subject) {
  std::vector<FormulaMatch> matches;
  auto walked = for_each_match_outside_code(
      pattern, subject.markdown, subject.code, [&](const RegexMatch& match) {
        auto text = infrastructure::trim(*match.group(1));
        if (!text.empty()) {
          matches.push_back({std::string(match.str()), std::string(text)});
        }
        return true;
      });
  if (!walked) {
    return infrastructure::fail(std::move(walked.error()));
  }
  return matches;
}

}  // namespace

std::string decode_formula_entities(std::string_view latex) {
  // The ampersand must come last: "&amp;lt;" then ends as "&lt;", while decoding it first would go
  // on to "<".
  std::string decoded = replace_all_plain(latex, "&lt;", "<");
  decoded = replace_all_plain(decoded, "&gt;", ">");
  return replace_all_plain(decoded, "&amp;", "&");
}

std::string block_placeholder(std::string_view key) {
  return "__FORMULA_BLOCK_" + std::string(key) + "__";
}

std::string inline_placeholder(std::string_view key) {
  return "__FORMULA_INLINE_" + std::string(key) + "__";
}

infrastructure::Result<FormulaExtraction> extract_formulas(std::string_view markdown) {
  return extract_formulas(BookText::with_code_found(markdown));
}

infrastructure::Result<FormulaExtraction> extract_formulas(const BookText& text) {
  const std::string_view markdown = text.markdown;
  FormulaExtraction result;
  std::vector<LiteralReplacement> replacements;

  auto display_matches = non_empty_matches(display_pattern(), text);
  if (!display_matches) {
    return infrastructure::fail(std::move(display_matches.error()));
  }
  for (auto& match : *display_matches) {
    std::string latex = decode_formula_entities(match.text);
    // The hash is taken after decoding, so "a&lt;b" and "a<b" share one key and, when of the same
    // kind, one placeholder.
    std::string key = infrastructure::sha256_hex(latex);
    std::string placeholder = block_placeholder(key);
    LOG_DEBUG(kLogTarget, "Extracted block formula (hash: {}) -> placeholder {}", key.substr(0, 8),
              placeholder);
    result.formulas.push_back({std::move(latex), true});
    // These pairs go in before the inline ones: the text "$x$" also occurs inside "$$x$$", and
    // replacing it first would break up the display formula.
    replacements.push_back({std::move(match.whole), std::move(placeholder)});
  }

  // Inline formulas are looked for with the display formulas blanked out, so their dollar
  // signs are never taken for inline delimiters.
  auto blanked =
      replace_outside_code(display_pattern(), text, [](const RegexMatch&) { return " "; });
  if (!blanked) {
    return infrastructure::fail(std::move(blanked.error()));
  }
  // Offsets in the blanked text do not fit the original, so a match is carried on as its own text
  // and found again by that text in the final replacement.
  auto inline_matches = non_empty_matches(inline_pattern(), *blanked);
  if (!inline_matches) {
    return infrastructure::fail(std::move(inline_matches.error()));
  }

  // Holds formula texts, not places: if "$x$" stands alone on one line, an "$x$" within a sentence
  // elsewhere becomes a block formula too.
  std::set<std::string, std::less<>> alone_on_line;
  auto walked = for_each_match_outside_code(
      alone_on_line_pattern(), blanked->markdown, blanked->code, [&](const RegexMatch& match) {
        alone_on_line.emplace(infrastructure::trim(*match.group(1)));
        return true;
      });
  if (!walked) {
    return infrastructure::fail(std::move(walked.error()));
  }
  if (!alone_on_line.empty()) {
    LOG_INFO(kLogTarget, "Heuristic: detected {} inline formulas that are actually block-level",
             alone_on_line.size());
  }

  for (auto& match : *inline_matches) {
    std::string latex = decode_formula_entities(match.text);
    std::string key = infrastructure::sha256_hex(latex);
    // The set holds undecoded texts; the look-up uses the decoded one.
    bool is_block = alone_on_line.contains(latex);
    std::string placeholder = is_block ? block_placeholder(key) : inline_placeholder(key);
    LOG_DEBUG(kLogTarget, "Extracted {} formula (hash: {}) -> placeholder {}",
              is_block ? "block(heuristic)" : "inline", key.substr(0, 8), placeholder);
    result.formulas.push_back({std::move(latex), is_block});
    // The text replaced is "$...$" alone, so an equation number after it stays in the Markdown
    // behind the placeholder.
    replacements.push_back({std::move(match.whole), std::move(placeholder)});
  }

  std::size_t blocks = 0;
  for (const auto& formula : result.formulas) {
    blocks += formula.is_block ? 1 : 0;
  }
  LOG_INFO(kLogTarget, "Extracted {} formulas ({} block, {} inline)", result.formulas.size(),
           blocks, result.formulas.size() - blocks);
  // Code keeps its text even where it holds a formula's text.
  result.markdown = replace_literals_sequentially(markdown, replacements, text.code.ranges());
  return result;
}

}  // namespace tessarine::pdf
