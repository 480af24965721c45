#include "pdf/markdown/html_cleanup.hpp"

#include <vector>

#include "infrastructure/text/regex.hpp"
#include "pdf/markdown/possible_code.hpp"
#include "pdf/markdown/sequential_replace.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

namespace {

using infrastructure::Regex;
using infrastructure::RegexMatch;
using infrastructure::Result;

constexpr std::string_view kBlankRun = "\n\n\n";

struct Row {
  Regex pattern;
  const char* replacement;
};

const std::vector<Row>& tag_rows() {
  static const std::vector<Row> rows = [] {
    std::vector<Row> list;
    auto add = [&](const char* pattern, const char* replacement) {
      list.push_back({Regex(pattern), replacement});
    };
    add(R"(<p(?:\s[^>]*)?>)", "\n\n");
    add(R"(</p>)", "\n\n");
    add(R"(</?div(?:\s[^>]*)?>)", "");
    add(R"(</?span(?:\s[^>]*)?>)", "");
    add(R"(<strong>)", "**");
    add(R"(</strong>)", "**");
    add(R"(<b>)", "**");
    add(R"(</b>)", "**");
    add(R"(<em>)", "*");
    add(R"(</em>)", "*");
    add(R"(<i>)", "*");
    add(R"(</i>)", "*");
    add(R"(</?(?:article|section|header|footer|nav)(?:\s[^>]*)?>)", "");
    return list;
  }();
  return rows;
}

// The line-break tags, in the order they are replaced. No replacement can form another one, so
// one walk over their alternation replaces them as the steps would one after another.
constexpr const char* kLineBreaks[] = {"<br>", "<br/>", "<br />", "<BR>", "<BR/>", "<BR />"};

const Regex& line_break_pattern() {
  static const Regex pattern("<br>|<br/>|<br />|<BR>|<BR/>|<BR />");
  return pattern;
}

const Regex& blank_run_pattern() {
  static const Regex pattern(R"(\n{3,})");
  return pattern;
}

bool may_hold_line_break(std::string_view text) {
  return text.find("<br") != std::string_view::npos || text.find("<BR") != std::string_view::npos;
}

// Text without code: every replacement over the whole text.
Result<std::string> clean_prose(std::string_view markdown) {
  std::string text(markdown);
  if (may_hold_line_break(text)) {
    for (const char* line_break : kLineBreaks) {
      text = replace_all_plain(text, line_break, "  \n");
    }
  }
  for (const Row& row : tag_rows()) {
    if (text.find('<') == std::string::npos) {
      break;  // every remaining row needs a tag
    }
    auto cleaned = row.pattern.try_replace_all_literal(text, row.replacement);
    if (!cleaned) {
      return cleaned;
    }
    text = std::move(*cleaned);
  }
  if (text.find(kBlankRun) == std::string::npos) {
    return text;
  }
  return blank_run_pattern().try_replace_all_literal(text, "\n\n");
}

Result<BookText> replace_in_prose(const Regex& pattern, BookText text, const char* replacement) {
  return replace_outside_code(
      pattern, text, [replacement](const RegexMatch&) { return std::string(replacement); });
}

// Whether a replacement could touch code: a tag mark in a line that may be code, two blank lines
// in a row there, or a tag left open before it (a match runs up to the next ">").
bool cleanup_may_touch_code(std::string_view markdown) {
  const auto possible = possible_code_lines(markdown);
  if (!possible) {
    return true;
  }
  for (const markdown::SourceRange& range : *possible) {
    const std::string_view lines = markdown.substr(range.start, range.end - range.start);
    if (lines.find_first_of("<>") != std::string_view::npos ||
        lines.find("\n\n\n") != std::string_view::npos) {
      return true;
    }
    const std::string_view before = markdown.substr(0, range.start);
    const std::size_t open = before.rfind('<');
    if (open != std::string_view::npos &&
        (before.rfind('>') == std::string_view::npos || before.rfind('>') < open)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool may_need_html_cleanup(std::string_view markdown) {
  return markdown.find('<') != std::string_view::npos ||
         markdown.find(kBlankRun) != std::string_view::npos;
}

Result<std::string> clean_html_tags(std::string_view markdown) {
  if (!may_need_html_cleanup(markdown)) {
    return std::string(markdown);
  }
  if (!cleanup_may_touch_code(markdown)) {
    return clean_prose(markdown);
  }
  return markdown_of(clean_html_tags(BookText::with_code_found(markdown)));
}

Result<BookText> clean_html_tags(const BookText& text) {
  if (text.code.empty()) {
    auto cleaned = clean_prose(text.markdown);
    if (!cleaned) {
      return infrastructure::fail(std::move(cleaned.error()));
    }
    return BookText{std::move(*cleaned), {}};
  }
  BookText book = text;
  if (may_hold_line_break(book.markdown)) {
    auto replaced = replace_in_prose(line_break_pattern(), std::move(book), "  \n");
    if (!replaced) {
      return replaced;
    }
    book = std::move(*replaced);
  }
  for (const Row& row : tag_rows()) {
    if (book.markdown.find('<') == std::string::npos) {
      break;
    }
    auto replaced = replace_in_prose(row.pattern, std::move(book), row.replacement);
    if (!replaced) {
      return replaced;
    }
    book = std::move(*replaced);
  }
  if (book.markdown.find(kBlankRun) == std::string::npos) {
    return book;
  }
  return replace_in_prose(blank_run_pattern(), std::move(book), "\n\n");
}

}  // namespace tessarine::pdf
