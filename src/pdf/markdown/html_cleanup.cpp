#include "pdf/markdown/html_cleanup.hpp"

#include <algorithm>
#include <vector>

#include "document/markdown/parser.hpp"
#include "infrastructure/text/regex.hpp"
#include "pdf/markdown/possible_code.hpp"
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

// The line-break tags "<br>", "<br/>", "<br />" and their upper-case forms, each replaced
// everywhere in this order: no replacement can form another one, so one walk over their
// alternation does the same.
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

// Every match of the pattern outside code replaced; text without code takes the plain walk.
Result<BookText> replace_in_prose(const Regex& pattern, BookText text, const char* replacement) {
  if (text.code.empty()) {
    auto replaced = pattern.try_replace_all_literal(text.markdown, replacement);
    if (!replaced) {
      return infrastructure::fail(std::move(replaced.error()));
    }
    return BookText{std::move(*replaced), {}};
  }
  return replace_outside_code(
      pattern, text, [replacement](const RegexMatch&) { return std::string(replacement); });
}

// Whether some line holds a line-break tag and a cell border, as a table row with a line break
// in a cell does; only such a text needs the parse that finds its tables.
bool may_break_a_table_row(std::string_view text) {
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) {
      line_end = text.size();
    }
    const std::string_view line = text.substr(line_start, line_end - line_start);
    if (line.find('|') != std::string_view::npos && may_hold_line_break(line)) {
      return true;
    }
    line_start = line_end + 1;
  }
  return false;
}

// The tables of the text as CommonMark reads them, in order.
std::vector<markdown::SourceRange> table_ranges(std::string_view text) {
  std::vector<markdown::SourceRange> tables;
  for (const markdown::Event& event : markdown::parse(text)) {
    if (event.kind == markdown::EventKind::Start && event.tag.kind == markdown::TagKind::Table) {
      tables.push_back(event.range);
    }
  }
  return tables;
}

// Where the lines that open the text and read as table rows (a pipe after at most three spaces)
// end: a table that the page end before cut goes on with them (page_continuation.hpp), though
// alone they read as no table.
std::size_t opening_rows_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t line_start = 0; line_start < text.size();) {
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (indent > 3 || indent == line.size() || line[indent] != '|') {
      break;
    }
    end = line_end;
    line_start = line_end + 1;
  }
  return end;
}

// The line-break tags become hard line breaks, except in the rows of a table: a row ends at its
// line's end, so there the tag stays, a line break within its cell.
Result<BookText> replace_line_breaks(BookText book) {
  std::vector<markdown::SourceRange> tables;  // sorted, not overlapping
  if (const std::size_t rows_end = opening_rows_end(book.markdown); rows_end > 0) {
    tables.push_back({0, rows_end});
  }
  if (may_break_a_table_row(book.markdown)) {
    for (const markdown::SourceRange& table : table_ranges(book.markdown)) {
      if (tables.empty() || table.start >= tables.back().end) {
        tables.push_back(table);
      } else {
        tables.back().end = std::max(tables.back().end, table.end);
      }
    }
  }
  if (tables.empty()) {
    return replace_in_prose(line_break_pattern(), std::move(book), "  \n");
  }
  return replace_outside_code(line_break_pattern(), book, [&](const RegexMatch& match) {
    const auto table = std::upper_bound(
        tables.begin(), tables.end(), match.start(),
        [](std::size_t at, const markdown::SourceRange& range) { return at < range.start; });
    const bool in_table = table != tables.begin() && match.start() < std::prev(table)->end;
    return in_table ? std::string(match.str()) : std::string("  \n");
  });
}

// Whether the text holds anything the clean-up could change; a text without it needs no parse.
bool may_need_html_cleanup(std::string_view markdown) {
  return markdown.find('<') != std::string_view::npos ||
         markdown.find(kBlankRun) != std::string_view::npos;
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

// The br forms, the tag rows and the blank-run rule, in order, outside code.
Result<BookText> clean(BookText book) {
  if (may_hold_line_break(book.markdown)) {
    auto replaced = replace_line_breaks(std::move(book));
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

}  // namespace

Result<std::string> clean_html_tags(std::string_view markdown) {
  if (!may_need_html_cleanup(markdown)) {
    return std::string(markdown);
  }
  // Most pages show by their lines alone that no replacement comes near code: no parse.
  return markdown_of(clean(cleanup_may_touch_code(markdown) ? BookText::with_code_found(markdown)
                                                            : BookText{std::string(markdown), {}}));
}

Result<BookText> clean_html_tags(const BookText& text) {
  return clean(text);
}

}  // namespace tessarine::pdf
