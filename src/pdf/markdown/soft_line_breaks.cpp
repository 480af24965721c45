#include "pdf/markdown/soft_line_breaks.hpp"

#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ordered_list_item(std::string_view trimmed) {
  std::size_t digits = 0;
  while (digits < trimmed.size() && is_ascii_digit(trimmed[digits])) {
    ++digits;
  }
  return digits > 0 && digits + 1 < trimmed.size() &&
         (trimmed[digits] == '.' || trimmed[digits] == ')') &&
         (trimmed[digits + 1] == ' ' || trimmed[digits + 1] == '\t');
}

bool is_thematic_break_like(std::string_view trimmed) {
  return trimmed.find_first_not_of("*-_") == std::string_view::npos;
}

// Lines whose meaning trailing spaces would change or spoil.
bool is_exempt(std::string_view content, std::string_view trimmed) {
  return trimmed.starts_with('#') || trimmed.starts_with('>') ||
         (trimmed.size() >= 2 &&
          (trimmed.starts_with("- ") || trimmed.starts_with("* ") || trimmed.starts_with("+ "))) ||
         is_ordered_list_item(trimmed) || is_thematic_break_like(trimmed) ||
         trimmed.starts_with('|') || content.starts_with("    ") || content.starts_with('\t');
}

bool is_fence_line(std::string_view trimmed) {
  return trimmed.size() >= 3 && (trimmed.starts_with("```") || trimmed.starts_with("~~~"));
}

// Whether spaces at the end of the line [start, end) would land in code: the line ends inside a
// piece of code, or it is the last line of a code block that began above it (the last line of a
// fence left open, or the end-tag line of a pre block). After a code span that ends the line
// they are prose.
bool ends_in_code(const CodeMap& code, std::size_t start, std::size_t end) {
  if (code.contains(end)) {
    return true;
  }
  const auto around_start = end > start ? code.overlapping(start, start + 1) : std::nullopt;
  return around_start && around_start->start < start && around_start->end == end &&
         !code.is_span(*around_start);
}

// The spaces added, and the code map moved along. A line whose end lies in code (a fenced, indented
// or HTML code block, or a code span that runs on to the next line) gets none: there they would be
// part of the code.
BookText with_line_break_spaces(std::string_view markdown, const CodeMap& code) {
  TextRewriter rewriter(markdown, code);
  rewriter.reserve(markdown.size() + markdown.size() / 16);
  std::size_t position = 0;
  while (position < markdown.size()) {
    std::size_t newline = markdown.find('\n', position);
    if (newline == std::string_view::npos) {
      break;  // a last line without a line feed stays as it is
    }
    std::string_view piece = markdown.substr(position, newline - position);
    std::size_t next_start = newline + 1;
    bool crlf = !piece.empty() && piece.back() == '\r';
    std::string_view content = crlf ? piece.substr(0, piece.size() - 1) : piece;
    std::string_view trimmed = infrastructure::trim(content);

    bool next_blank = false;
    if (next_start < markdown.size()) {
      std::size_t next_newline = markdown.find('\n', next_start);
      std::string_view next = markdown.substr(next_start, next_newline == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : next_newline - next_start);
      next_blank = infrastructure::trim(next).empty();
    }

    std::size_t trailing_spaces = 0;
    while (trailing_spaces < content.size() &&
           content[content.size() - 1 - trailing_spaces] == ' ') {
      ++trailing_spaces;
    }

    const std::size_t line_end = position + content.size();
    bool keep = next_blank || trimmed.empty() || is_fence_line(trimmed) ||
                is_exempt(content, trimmed) || ends_in_code(code, position, line_end);
    if (!keep && trailing_spaces < 2) {
      rewriter.copy_to(line_end);
      rewriter.append(2 - trailing_spaces, ' ');
    }
    position = next_start;
  }
  return rewriter.finish();
}

}  // namespace

std::string enforce_soft_line_breaks(std::string_view markdown) {
  const BookText text = BookText::with_code_found(markdown);
  return with_line_break_spaces(text.markdown, text.code).markdown;
}

BookText enforce_soft_line_breaks(const BookText& text) {
  return with_line_break_spaces(text.markdown, text.code);
}

}  // namespace tessarine::pdf
