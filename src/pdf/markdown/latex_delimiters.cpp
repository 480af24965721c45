/*
 * Finds formulas with three fixed patterns and rewrites each match through a small formatting
 * function, which replace_outside_code calls for matches outside code. The string forms find the
 * code themselves, run the BookText forms and keep only the Markdown. The two normalizations are
 * separate steps: a tag inside "\[...\]" is matched only once the delimiters have become "$$".
 */
#include "pdf/markdown/latex_delimiters.hpp"

#include <fmt/format.h>

#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/equation_number.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

using infrastructure::Regex;
using infrastructure::RegexMatch;
using infrastructure::trim;

namespace {

const Regex& display_brackets() {
  static const Regex pattern(R"((?s)\\\[(.*?)\\\])");
  return pattern;
}

// Without (?s) the dot stops at a line feed, so an inline formula must open and close on one line,
// unlike the display form.
const Regex& inline_brackets() {
  static const Regex pattern(R"(\\\((.*?)\\\))");
  return pattern;
}

// Groups are the formula before the tag, the number and whatever follows the tag. The doubled
// braces are fmt's escapes for literal ones, and kEquationNumberPattern must not capture, or group
// 3 would shift.
const Regex& tagged_display() {
  static const Regex pattern(
      fmt::format(R"((?s)\$\$(.*?)\\tag\s*\*?\s*\{{({})\}}(.*?)\$\$)", kEquationNumberPattern));
  return pattern;
}

std::string display_block(const RegexMatch& match) {
  return fmt::format("\n\n$$\n{}\n$$\n\n", trim(*match.group(1)));
}

std::string inline_formula(const RegexMatch& match) {
  return fmt::format("${}$", trim(*match.group(1)));
}

// Text after the tag stays in the formula: "$$a=b \tag{3}, c$$" gives "$$ a=b , c $$ (3)".
std::string numbered_display(const RegexMatch& match) {
  std::string_view body = infrastructure::trim_end(*match.group(1));
  std::string_view number = *match.group(2);
  std::string_view rest = trim(*match.group(3));
  if (rest.empty()) {
    return fmt::format("$$ {} $$ ({})", body, number);
  }
  return fmt::format("$$ {} {} $$ ({})", body, rest, number);
}

}  // namespace

infrastructure::Result<std::string> normalize_latex_delimiters(std::string_view markdown) {
  return markdown_of(normalize_latex_delimiters(BookText::with_code_found(markdown)));
}

infrastructure::Result<BookText> normalize_latex_delimiters(const BookText& text) {
  // The inline pass reads the result of the display pass, so a failure here returns before the
  // second pass starts.
  auto displayed = replace_outside_code(display_brackets(), text, display_block);
  if (!displayed) {
    return displayed;
  }
  return replace_outside_code(inline_brackets(), *displayed, inline_formula);
}

infrastructure::Result<std::string> normalize_tag_numbers(std::string_view markdown) {
  return markdown_of(normalize_tag_numbers(BookText::with_code_found(markdown)));
}

infrastructure::Result<BookText> normalize_tag_numbers(const BookText& text) {
  return replace_outside_code(tagged_display(), text, numbered_display);
}

}  // namespace tessarine::pdf
