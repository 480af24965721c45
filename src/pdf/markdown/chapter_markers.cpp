#include "pdf/markdown/chapter_markers.hpp"

#include <algorithm>
#include <functional>
#include <map>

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

}  // namespace

std::vector<HeadingLine> collect_page_first_line_headings(
    std::span<const std::string> page_markdowns) {
  std::vector<HeadingLine> headings;
  for (const auto& markdown : page_markdowns) {
    std::string_view text = infrastructure::trim(markdown);
    std::size_t position = 0;
    while (position <= text.size()) {
      std::size_t newline = text.find('\n', position);
      std::string_view line =
          text.substr(position, newline == std::string_view::npos ? std::string_view::npos
                                                                  : newline - position);
      if (!infrastructure::trim(line).empty()) {
        auto heading = heading_of_line(line);
        if (heading && heading->level <= 3) {
          headings.push_back(std::move(*heading));
        }
        break;
      }
      if (newline == std::string_view::npos) {
        break;
      }
      position = newline + 1;
    }
  }
  return headings;
}

std::string ensure_selected_heading(std::string_view line) {
  RewrittenLine rewritten = chapter_start(line, "");
  return std::string(line.substr(0, rewritten.kept)) + rewritten.rest;
}

std::string inject_hidden_chapter_markers(std::string_view markdown,
                                          std::span<const HeadingLine> page_first_headings) {
  return inject_hidden_chapter_markers(BookText::with_code_found(markdown), page_first_headings)
      .markdown;
}

BookText inject_hidden_chapter_markers(const BookText& text,
                                       std::span<const HeadingLine> page_first_headings) {
  if (page_first_headings.empty()) {
    return text;
  }
  std::map<std::string, std::size_t, std::less<>> available;
  for (const auto& heading : page_first_headings) {
    ++available[heading.line];
  }
  const std::string_view markdown = text.markdown;
  TextRewriter rewriter(markdown, text.code);
  rewriter.reserve(markdown.size() + markdown.size() / 16);
  std::size_t position = 0;
  while (position < markdown.size()) {
    const std::size_t line_start = position;
    std::size_t newline = markdown.find('\n', position);
    std::size_t end = newline == std::string_view::npos ? markdown.size() : newline + 1;
    std::string_view line = markdown.substr(position, end - position);
    position = end;
    std::string_view trimmed = infrastructure::trim(line);
    // Lines of code blocks (a shell or Python comment, say) are code, not headings.
    if (trimmed.size() < 2 || !trimmed.starts_with('#') ||
        text.code.contains(line_start + static_cast<std::size_t>(trimmed.data() - line.data()))) {
      continue;
    }
    std::string_view body = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
    std::string_view ending = line.substr(body.size());
    const CodeCheck has_code = [&](std::size_t from, std::size_t to) {
      return text.code.overlapping(line_start + from, line_start + to).has_value();
    };
    auto count = available.find(trimmed);
    const bool starts_chapter = count != available.end() && count->second > 0;
    RewrittenLine rewritten =
        starts_chapter ? chapter_start(body, ending, has_code) : unlisted(body, ending, has_code);
    if (has_code(rewritten.kept, line.size())) {
      continue;  // the line ends inside a code span that runs on: marking it would change code
    }
    if (starts_chapter) {
      --count->second;
    }
    rewriter.copy_to(line_start + rewritten.kept);
    rewriter.append(rewritten.rest);
    rewriter.skip_to(end);
  }
  return rewriter.finish();
}

}  // namespace tessarine::pdf
