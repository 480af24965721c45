/*
 * Rewrites the footnote notation of one OCR page and leaves code alone. One processor turns TeX
 * superscript numbers into `<sup>` markers; the other cuts the page at a confirmed footnote block,
 * then deletes `<sup>` and `[^n]` markers. The second does not match the TeX form, so it removes
 * those numbers only if the first has run before it. Text and code map travel together through the
 * steps, so each rewrite hands the next one a map that fits.
 */
#include "pdf/preprocessor/page_preprocessors.hpp"

#include <algorithm>
#include <vector>

#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/text_rewriter.hpp"
#include "pdf/preprocessor/page_lines.hpp"

namespace tessarine::pdf::preprocessor {
using infrastructure::Regex;
using infrastructure::trim;
using infrastructure::trim_start;

namespace {

constexpr std::size_t kConfirmWindow = 4;  // lines below a footnote start that may confirm it

const Regex& inline_superscript_regex() {
  static const Regex INLINE_SUPERSCRIPT_REGEX(R"(<sup>(\d+)</sup>)");
  return INLINE_SUPERSCRIPT_REGEX;
}

const Regex& inline_marker_regex() {
  static const Regex INLINE_MARKER_REGEX(R"(\[\^(\d+)\])");
  return INLINE_MARKER_REGEX;
}

// A step's text and its code, found once when first needed.
struct StepText {
  std::string markdown;
  // Either empty or the map of the present `markdown`; code that changes one must replace the
  // other or leave it empty.
  std::optional<CodeMap> code;
  const CodeFinder& find_code;

  const CodeMap& known_code() {
    if (!code) {
      code = find_code(markdown);
    }
    return *code;
  }
  // Views and offsets taken from the old markdown are invalid after this.
  void take(BookText text) {
    markdown = std::move(text.markdown);
    code = std::move(text.code);
  }
};

// `part` must be a view into `text`, as the offset is a plain pointer difference.
std::size_t offset_in(std::string_view text, std::string_view part) {
  return static_cast<std::size_t>(part.data() - text.data());
}

// Whether the line's first visible character is code: a listing's line, however it reads.
bool is_code_line(StepText& text, std::string_view line) {
  const std::string_view visible = trim_start(line);
  return !visible.empty() && text.known_code().contains(offset_in(text.markdown, visible));
}

// A definition such as `[^1]: text` confirms itself; a bare `[^1]` needs a nearby line that opens
// with a colon or a digit.
bool confirms_footnote(std::string_view line) {
  std::string_view text = trim(line);
  if (text.empty()) {
    return false;
  }
  return (text.starts_with("[^") && text.find("]:") != std::string_view::npos) ||
         text.starts_with(':') || (text.front() >= '0' && text.front() <= '9');
}

// Finds the first confirmed start. A leading `[^` alone is not enough, because the cut drops
// everything from that line to the end of the page.
std::optional<std::size_t> footnote_block_start(StepText& text,
                                                const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view start = trim_start(lines[i]);
    if (start.size() < 2 || !start.starts_with("[^") || is_code_line(text, lines[i])) {
      continue;
    }
    // The start line is tested too, so up to five lines count: i = 10 looks at 10 to 14, or as far
    // as the last line.
    std::size_t last = std::min(i + kConfirmWindow, lines.size() - 1);
    for (std::size_t j = i; j <= last; ++j) {
      if (confirms_footnote(lines[j]) && !is_code_line(text, lines[j])) {
        return i;
      }
    }
  }
  return std::nullopt;
}

// Expects trimmed text. `---` and `*****` pass; `- - -` and `--` do not.
bool is_rule_line(std::string_view text) {
  if (text.size() < 3) {
    return false;
  }
  char c = text.front();
  return (c == '-' || c == '*' || c == '_') &&
         std::all_of(text.begin(), text.end(), [c](char x) { return x == c; });
}

// The text cut before line `start`: the lines above it, without the blank and rule lines
// (outside code) that end them, joined with "\n".
void cut_before(StepText& text, const std::vector<std::string_view>& lines, std::size_t start) {
  std::size_t kept = start;
  // If only blank and rule lines stand above the block, `kept` reaches 0 and the page becomes
  // empty.
  while (kept > 0) {
    std::string_view line = trim(lines[kept - 1]);
    if (!line.empty() && (!is_rule_line(line) || is_code_line(text, lines[kept - 1]))) {
      break;
    }
    --kept;
  }
  // Copying through the rewriter, not join_lines, keeps the code map in step with the shortened
  // text.
  TextRewriter rewriter(text.markdown, text.known_code());
  for (std::size_t i = 0; i < kept; ++i) {
    rewriter.copy_to(offset_in(text.markdown, lines[i]) + lines[i].size());
    if (i + 1 < kept) {
      // In "a\r\nb" the next line starts at 3: skipping to 2 drops the "\r", copying to 3 keeps
      // the "\n".
      const std::size_t next = offset_in(text.markdown, lines[i + 1]);
      rewriter.skip_to(next - 1);  // a "\r" before the line feed
      rewriter.copy_to(next);
    }
  }
  rewriter.skip_to(text.markdown.size());
  text.take(rewriter.finish());
}

// Every match outside code deleted; a match that cannot be completed leaves the text as it is.
void delete_outside_code(const Regex& pattern, StepText& text) {
  // Tested before the code map is asked for, so a page without a match does not cause a search for
  // code.
  if (!pattern.is_match(text.markdown)) {
    return;
  }
  auto deleted = replace_outside_code(pattern, BookText{text.markdown, text.known_code()},
                                      [](const auto&) { return std::string(); });
  if (deleted) {
    text.take(std::move(*deleted));
  }
}

// The text without white space at its ends; code that opens the text keeps the indentation of
// its line (an indented listing's first line would otherwise read as prose).
void trim_outside_code(StepText& text) {
  const std::string_view whole = text.markdown;
  const std::string_view inner = trim(whole);
  std::size_t start = offset_in(whole, inner);
  const std::size_t end = start + inner.size();
  const bool indented = start > 0 && whole[start - 1] != '\n';
  if (indented && text.known_code().contains(start)) {
    // For "\n\n    x = 1" with x in code, `start` is 6 and the line feed before it is at 1, so
    // `start` becomes 2 and the four spaces stay.
    const std::size_t line_feed = whole.rfind('\n', start);
    start = line_feed == std::string_view::npos ? 0 : line_feed + 1;
  }
  if (start == 0 && end == whole.size()) {
    return;
  }
  // With no map yet there is nothing to keep in step; one is found from the trimmed text if a
  // later step asks.
  if (!text.code) {
    text.markdown = std::string(whole.substr(start, end - start));
    return;
  }
  TextRewriter rewriter(whole, *text.code);
  rewriter.skip_to(start);
  rewriter.copy_to(end);
  rewriter.skip_to(whole.size());
  text.take(rewriter.finish());
}

// Trimming comes last because a deletion can bare white space at an end: "Note <sup>2</sup>"
// becomes "Note ", then "Note".
void remove_markers(StepText& text) {
  delete_outside_code(inline_superscript_regex(), text);
  delete_outside_code(inline_marker_regex(), text);
  trim_outside_code(text);
}

}  // namespace

// Matches a number raised on nothing or on empty braces: `$^{3}$`, `$^3$`, `${}^{12}$`. A base
// before the caret, as in `$x^{2}$`, prevents a match, so real powers stay.
InlineFootnoteMarkerPreprocessor::InlineFootnoteMarkerPreprocessor()
    : superscript_(
          R"(\$\s*(?:\\?\{\s*\\?\}\s*)?\^\s*(?:\{(?P<num>\d+)\}|(?P<num_unboxed>\d+))\s*\$)") {}

PageWithCode InlineFootnoteMarkerPreprocessor::process(PageWithCode page,
                                                       const CodeFinder& find_code) const {
  if (!superscript_.is_match(page.page.markdown)) {
    return page;
  }
  StepText text{std::move(page.page.markdown), std::move(page.code), find_code};
  auto marked = replace_outside_code(superscript_, BookText{text.markdown, text.known_code()},
                                     [](const auto& match) {
                                       // The pattern's alternatives fill one group or the other:
                                       // `$^{3}$` sets `num`, `$^3$` sets `num_unboxed`, and both
                                       // give `<sup>3</sup>`.
                                       auto digits = match.group("num");
                                       if (!digits) {
                                         digits = match.group("num_unboxed");
                                       }
                                       return "<sup>" + std::string(digits.value_or("")) + "</sup>";
                                     });
  if (marked) {
    text.take(std::move(*marked));
  }
  // The step took these by move, so they go back even when nothing was replaced.
  page.page.markdown = std::move(text.markdown);
  page.code = std::move(text.code);
  return page;
}

PageWithCode FootnotePreprocessor::process(PageWithCode page, const CodeFinder& find_code) const {
  StepText text{std::move(page.page.markdown), std::move(page.code), find_code};
  const std::vector<std::string_view> lines = split_lines(text.markdown);
  // The cut must precede the marker removal, which would turn `[^1]: text` into `: text` and hide
  // the block's start. `lines` views the old markdown and must not be used after the cut.
  if (const auto start = footnote_block_start(text, lines)) {
    cut_before(text, lines, *start);
  }
  remove_markers(text);
  page.page.markdown = std::move(text.markdown);
  page.code = std::move(text.code);
  return page;
}

// Makes no cut, so a footnote block stays, without its markers.
std::string FootnotePreprocessor::remove_inline_markers(std::string_view text) {
  const CodeFinder find_code = [](std::string_view markdown) { return CodeMap::find(markdown); };
  StepText step{std::string(text), std::nullopt, find_code};
  remove_markers(step);
  return std::move(step.markdown);
}

}  // namespace tessarine::pdf::preprocessor
