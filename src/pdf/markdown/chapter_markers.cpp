#include "pdf/markdown/chapter_markers.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "document/markdown/parser.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

namespace {

// A heading line taken apart: head, attribute tokens, trailing white space.
struct HeadingParts {
  std::string_view head;
  std::vector<std::string> tokens;
  bool had_block = false;
  std::string_view t;     // body without trailing white space
  std::string_view tail;  // the trailing white space, a carriage return included
};

// Whether the body's bytes [start, end) hold code.
using CodeCheck = std::function<bool(std::size_t, std::size_t)>;

// Trailing braces that hold code are no attribute block: they stay in the head, with the code.
HeadingParts split_heading(std::string_view body, const CodeCheck& has_code = {}) {
  HeadingParts parts;
  parts.t = infrastructure::trim_end(body);
  parts.tail = body.substr(parts.t.size());
  std::size_t open = parts.t.rfind('{');
  if (parts.t.ends_with('}') && open != std::string_view::npos &&
      !(has_code && has_code(open, parts.t.size()))) {
    parts.had_block = true;
    parts.head = infrastructure::trim_end(parts.t.substr(0, open));
    std::string_view inside = parts.t.substr(open + 1, parts.t.size() - open - 2);
    std::size_t position = 0;
    while (position < inside.size()) {
      // Tokens are separated by any white space; empty pieces are dropped.
      while (position < inside.size()) {
        auto c = infrastructure::decode_utf8_at(inside, position);
        if (!infrastructure::is_white_space(c.code_point))
          break;
        position += c.length;
      }
      std::size_t start = position;
      while (position < inside.size()) {
        auto c = infrastructure::decode_utf8_at(inside, position);
        if (infrastructure::is_white_space(c.code_point))
          break;
        position += c.length;
      }
      if (position > start) {
        parts.tokens.emplace_back(inside.substr(start, position - start));
      }
    }
  } else {
    parts.head = parts.t;
  }
  return parts;
}

// A rewritten heading line: its first `kept` bytes as they were, then `rest`.
struct RewrittenLine {
  std::size_t kept = 0;
  std::string rest;
};

RewrittenLine rebuild(const HeadingParts& parts, std::string_view ending) {
  std::string out;
  if (!parts.head.ends_with(' ')) {
    out += ' ';
  }
  out += '{';
  for (std::size_t i = 0; i < parts.tokens.size(); ++i) {
    if (i > 0)
      out += ' ';
    out += parts.tokens[i];
  }
  out += '}';
  out += parts.tail;
  out += ending;
  return {parts.head.size(), std::move(out)};
}

bool has_token(const std::vector<std::string>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

RewrittenLine chapter_start(std::string_view body, std::string_view ending,
                            const CodeCheck& has_code = {}) {
  HeadingParts parts = split_heading(body, has_code);
  std::erase_if(parts.tokens, [](const std::string& token) {
    return token == ".unlisted" || token == "style=\"display:none\"";
  });
  if (!has_token(parts.tokens, ".chapter-marker")) {
    parts.tokens.emplace_back(".chapter-marker");
  }
  if (std::none_of(parts.tokens.begin(), parts.tokens.end(),
                   [](const std::string& token) { return token.starts_with("epub-type="); })) {
    parts.tokens.emplace_back("epub-type=\"chapter\"");
  }
  return rebuild(parts, ending);
}

RewrittenLine unlisted(std::string_view body, std::string_view ending, const CodeCheck& has_code) {
  HeadingParts parts = split_heading(body, has_code);
  if (!parts.had_block) {
    return {parts.t.size(), " {.unlisted}" + std::string(parts.tail) + std::string(ending)};
  }
  if (!has_token(parts.tokens, ".unlisted")) {
    parts.tokens.emplace_back(".unlisted");
  }
  return rebuild(parts, ending);
}

// The line the pipeline writes in front of each page: "<!--TESSARINE_PAGE:{n}-->" at a line's
// start. Returns where the page's text begins on that line, or nothing.
std::optional<std::size_t> page_text_start(std::string_view line) {
  constexpr std::string_view kOpen = "<!--TESSARINE_PAGE:";
  if (!line.starts_with(kOpen)) {
    return std::nullopt;
  }
  std::size_t position = kOpen.size();
  while (position < line.size() && line[position] >= '0' && line[position] <= '9') {
    ++position;
  }
  if (position == kOpen.size() || line.substr(position, 3) != "-->") {
    return std::nullopt;
  }
  return position + 3;
}

// Where each line CommonMark reads as an ATX heading starts ("#" first on its line: not a
// heading inside a quote or behind a list marker), with the heading's level.
std::map<std::size_t, int> heading_lines(std::string_view markdown) {
  std::map<std::size_t, int> lines;
  for (const markdown::Event& event : markdown::parse(markdown)) {
    if (event.kind != markdown::EventKind::Start || event.tag.kind != markdown::TagKind::Heading) {
      continue;
    }
    const std::size_t start = event.range.start;
    const std::size_t end = event.range.end;
    // A setext heading runs over its underline; its first line is no heading of its own.
    if (start >= markdown.size() || markdown[start] != '#' ||
        markdown.substr(start, end - start).find('\n') != std::string_view::npos) {
      continue;
    }
    // The heading must be the whole line: nothing but white space before its "#" and after its
    // end (a lone carriage return ends a heading inside what is one line here).
    const std::size_t line_start = markdown.rfind('\n', start) + 1;  // npos + 1 is 0
    const std::size_t line_end = std::min(markdown.find('\n', end), markdown.size());
    if (infrastructure::trim(markdown.substr(line_start, start - line_start)).empty() &&
        infrastructure::trim(markdown.substr(end, line_end - end)).empty()) {
      lines.emplace(line_start, event.tag.level);
    }
  }
  return lines;
}

bool has_page_marker(std::string_view markdown) {
  std::size_t position = 0;
  while (position < markdown.size()) {
    const std::size_t newline = markdown.find('\n', position);
    const std::size_t end = newline == std::string_view::npos ? markdown.size() : newline;
    if (page_text_start(markdown.substr(position, end - position))) {
      return true;
    }
    position = end + 1;
  }
  return false;
}

}  // namespace

BookHeadings collect_page_first_line_headings(const BookText& book) {
  const std::string_view markdown = book.markdown;
  const std::map<std::size_t, int> headings = heading_lines(markdown);
  BookHeadings found;
  found.lines.reserve(headings.size());
  for (const auto& [line_start, level] : headings) {
    found.lines.push_back(line_start);
  }
  // Whether the page's first non-empty line is still to come.
  bool awaiting_first_line = !has_page_marker(markdown);
  std::size_t position = 0;
  while (position < markdown.size()) {
    const std::size_t newline = markdown.find('\n', position);
    const std::size_t end = newline == std::string_view::npos ? markdown.size() : newline;
    const std::string_view line = markdown.substr(position, end - position);
    if (auto text_start = page_text_start(line)) {
      // Text after the marker on its line would open the page: it is no heading line.
      awaiting_first_line = infrastructure::trim(line.substr(*text_start)).empty();
    } else if (awaiting_first_line && !infrastructure::trim(line).empty()) {
      awaiting_first_line = false;
      const auto heading = headings.find(position);
      if (heading != headings.end() && heading->second <= 3) {
        if (auto words = heading_of_line(line)) {
          found.page_first.push_back({std::move(*words), position});
        }
      }
    }
    position = end + 1;
  }
  return found;
}

std::string ensure_selected_heading(std::string_view line) {
  RewrittenLine rewritten = chapter_start(line, "");
  return std::string(line.substr(0, rewritten.kept)) + rewritten.rest;
}

std::string inject_hidden_chapter_markers(std::string_view markdown) {
  BookText text = BookText::with_code_found(markdown);
  return inject_hidden_chapter_markers(text, collect_page_first_line_headings(text)).markdown;
}

BookText inject_hidden_chapter_markers(const BookText& text, const BookHeadings& headings) {
  if (headings.page_first.empty()) {
    return text;
  }
  const std::string_view markdown = text.markdown;
  TextRewriter rewriter(markdown, text.code);
  rewriter.reserve(markdown.size() + headings.lines.size() * 40);
  auto next_chapter = headings.page_first.begin();
  for (const std::size_t line_start : headings.lines) {
    while (next_chapter != headings.page_first.end() && next_chapter->line_start < line_start) {
      ++next_chapter;
    }
    const bool starts_chapter =
        next_chapter != headings.page_first.end() && next_chapter->line_start == line_start;
    std::size_t newline = markdown.find('\n', line_start);
    std::size_t end = newline == std::string_view::npos ? markdown.size() : newline + 1;
    std::string_view line = markdown.substr(line_start, end - line_start);
    std::string_view trimmed = infrastructure::trim(line);
    // A heading line never starts in code; the check keeps the code map's word for it.
    if (trimmed.size() < 2 ||
        text.code.contains(line_start + static_cast<std::size_t>(trimmed.data() - line.data()))) {
      continue;
    }
    std::string_view body = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
    std::string_view ending = line.substr(body.size());
    const CodeCheck has_code = [&](std::size_t from, std::size_t to) {
      return text.code.overlapping(line_start + from, line_start + to).has_value();
    };
    RewrittenLine rewritten =
        starts_chapter ? chapter_start(body, ending, has_code) : unlisted(body, ending, has_code);
    if (has_code(rewritten.kept, line.size())) {
      continue;  // the line ends inside a code span that runs on: marking it would change code
    }
    rewriter.copy_to(line_start + rewritten.kept);
    rewriter.append(rewritten.rest);
    rewriter.skip_to(end);
  }
  return rewriter.finish();
}

}  // namespace tessarine::pdf
