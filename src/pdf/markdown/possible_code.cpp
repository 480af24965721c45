#include "pdf/markdown/possible_code.hpp"

#include <algorithm>

#include "pdf/markdown/code_map.hpp"
#include "pdf/markdown/fence_lines.hpp"

namespace tessarine::pdf {

namespace {

using markdown::SourceRange;

struct Line {
  std::size_t start = 0;
  std::size_t end = 0;    // after its line ending, or the text's end
  std::string_view text;  // without the line ending
};

// Lines as CommonMark ends them: at "\n", "\r\n" or a lone "\r".
std::vector<Line> lines_of(std::string_view markdown) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < markdown.size()) {
    const std::size_t ending = std::min(markdown.find_first_of("\r\n", start), markdown.size());
    std::size_t end = ending;
    if (end < markdown.size()) {
      end += markdown.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    }
    lines.push_back({start, end, markdown.substr(start, ending - start)});
    start = end;
  }
  return lines;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// An HTML block that only an end tag, "-->", "?>", ">" or "]]>" ends may start here; where it
// ends, and so where a fence after it starts, needs the parser.
bool may_open_html_block_with_an_end(std::string_view markdown) {
  return markdown.find("<!") != std::string_view::npos ||
         markdown.find("<?") != std::string_view::npos || mentions_html_code_block(markdown);
}

// Indented code may start here: four spaces or a tab among the line's leading white space,
// container marks ("> ", "- ", "1. ") included.
bool may_be_indented_code(std::string_view line) {
  const std::size_t lead = std::min(line.find_first_not_of(" \t>*+-.)0123456789"), line.size());
  const std::string_view prefix = line.substr(0, lead);
  return prefix.find('\t') != std::string_view::npos ||
         prefix.find("    ") != std::string_view::npos;
}

// An opening fence at the line's first column: at the top level, whatever came before.
std::optional<FenceLine> first_column_fence(std::string_view line) {
  const auto fence = fence_line(line);
  if (!fence || fence->indent > 0 ||
      (fence->character == '`' && line.find('`', fence->length) != std::string_view::npos)) {
    return std::nullopt;
  }
  return fence;
}

bool has_fence_chars(std::string_view line) {
  return line.find("```") != std::string_view::npos || line.find("~~~") != std::string_view::npos;
}

}  // namespace

std::optional<std::vector<SourceRange>> possible_code_lines(std::string_view markdown) {
  if (may_open_html_block_with_an_end(markdown)) {
    return std::nullopt;
  }
  const std::vector<Line> lines = lines_of(markdown);
  std::vector<bool> code(lines.size(), false);
  auto mark = [&](std::size_t from, std::size_t to) {  // lines [from, to)
    std::fill(code.begin() + static_cast<std::ptrdiff_t>(from),
              code.begin() + static_cast<std::ptrdiff_t>(to), true);
  };

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].text;
    if (const auto fence = first_column_fence(line)) {
      std::size_t close = i + 1;
      while (close < lines.size() && !closes_fence(lines[close].text, *fence)) {
        ++close;
      }
      mark(i, std::min(close + 1, lines.size()));
      i = close;
    } else if (has_fence_chars(line)) {
      // A fence in a container, or after indentation: where it ends needs the parser.
      mark(i, lines.size());
      break;
    } else if (may_be_indented_code(line)) {
      code[i] = true;
    }
  }
  // A code span may run over every line of its paragraph.
  for (std::size_t i = 0; i < lines.size();) {
    if (is_blank(lines[i].text)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    bool backtick = false;
    while (end < lines.size() && !is_blank(lines[end].text)) {
      backtick = backtick || lines[end].text.find('`') != std::string_view::npos;
      ++end;
    }
    if (backtick) {
      mark(i, end);
    }
    i = end;
  }
  // Blank lines next to code may belong to it.
  std::vector<bool> near_code = code;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!code[i] || (i > 0 && code[i - 1])) {
      continue;
    }
    for (std::size_t j = i; j > 0 && is_blank(lines[j - 1].text); --j) {
      near_code[j - 1] = true;
    }
  }
  for (std::size_t i = lines.size(); i > 0; --i) {
    if (!code[i - 1] || (i < lines.size() && code[i])) {
      continue;
    }
    for (std::size_t j = i; j < lines.size() && is_blank(lines[j].text); ++j) {
      near_code[j] = true;
    }
  }

  std::vector<SourceRange> ranges;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!near_code[i]) {
      continue;
    }
    if (!ranges.empty() && ranges.back().end == lines[i].start) {
      ranges.back().end = lines[i].end;
    } else {
      ranges.push_back({lines[i].start, lines[i].end});
    }
  }
  return ranges;
}

}  // namespace tessarine::pdf
