#include "pdf/markdown/container_marks.hpp"

#include <algorithm>

namespace tessarine::pdf {

namespace {

using markdown::Event;
using markdown::TagKind;

bool only_spaces(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// Past a quote's mark from `at`: up to three spaces, ">" and one space after it.
std::optional<std::size_t> past_quote_mark(std::string_view line, std::size_t at) {
  const std::size_t mark = std::min(line.find_first_not_of(' ', at), line.size());
  if (mark - at > 3 || mark == line.size() || line[mark] != '>') {
    return std::nullopt;
  }
  return mark + 1 < line.size() && line[mark + 1] == ' ' ? mark + 2 : mark + 1;
}

// An item's content indentation, from `at` (where the outer marks end on the item's first line):
// the marker's indentation, its width and the spaces after it, or one space after it where the
// rest is blank or indented five spaces or more (then indented code).
std::optional<std::size_t> item_indent(std::string_view line, std::size_t at, std::size_t marker) {
  if (marker < at || marker >= line.size() || !only_spaces(line.substr(at, marker - at))) {
    return std::nullopt;
  }
  std::size_t after = marker;
  while (after < line.size() && line[after] >= '0' && line[after] <= '9') {
    ++after;
  }
  ++after;  // the bullet, or the "." or ")" after the digits
  const std::size_t text = std::min(line.find_first_not_of(' ', after), line.size());
  if (text < line.size() && line[text] == '\t') {
    return std::nullopt;
  }
  const std::size_t spaces = text - after;
  return after - at + (text == line.size() || spaces >= 5 ? 1 : spaces);
}

// The line that holds byte `at` of the text, without its line ending.
std::string_view line_at(std::string_view text, std::size_t at) {
  std::size_t begin = 0;
  if (at > 0) {
    const std::size_t before = text.find_last_of("\r\n", at - 1);
    begin = before == std::string_view::npos ? 0 : before + 1;
  }
  const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
  return text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::vector<ContainerMark>> container_marks(
    std::string_view text, std::span<const Event* const> containers) {
  std::vector<ContainerMark> marks;
  std::vector<const char*> first_lines;  // where each container's first line begins
  for (const Event* container : containers) {
    if (container->tag.kind == TagKind::List) {
      continue;
    }
    const std::string_view line = line_at(text, container->range.start);
    const auto start = static_cast<std::size_t>(text.data() + container->range.start - line.data());
    if (line.substr(0, start).find('\t') != std::string_view::npos) {
      return std::nullopt;
    }
    if (container->tag.kind == TagKind::BlockQuote) {
      marks.push_back({ContainerMark::Kind::Quote, 0});
      first_lines.push_back(line.data());
      continue;
    }
    // Past the outer marks on the item's first line: an outer item whose first line it is too
    // is passed by its content indentation, its marker included.
    std::size_t at = 0;
    for (std::size_t j = 0; j < marks.size(); ++j) {
      if (marks[j].kind == ContainerMark::Kind::Quote) {
        const auto past = past_quote_mark(line, at);
        if (!past) {
          return std::nullopt;
        }
        at = *past;
        continue;
      }
      if (line.size() - at < marks[j].indent ||
          (first_lines[j] != line.data() && !only_spaces(line.substr(at, marks[j].indent)))) {
        return std::nullopt;
      }
      at += marks[j].indent;
    }
    const auto indent = item_indent(line, at, start);
    if (!indent) {
      return std::nullopt;
    }
    marks.push_back({ContainerMark::Kind::Item, *indent});
    first_lines.push_back(line.data());
  }
  return marks;
}

std::optional<std::size_t> text_inside(std::string_view line,
                                       std::span<const ContainerMark> marks) {
  std::size_t at = 0;
  for (const ContainerMark& mark : marks) {
    if (mark.kind == ContainerMark::Kind::Quote) {
      const auto past = past_quote_mark(line, at);
      if (!past) {
        return std::nullopt;
      }
      at = *past;
      continue;
    }
    if (line.find_first_not_of(" \t", at) == std::string_view::npos) {
      return line.size();  // a blank line goes on in a list item
    }
    if (line.size() - at < mark.indent || !only_spaces(line.substr(at, mark.indent))) {
      return std::nullopt;
    }
    at += mark.indent;
  }
  return at;
}

}  // namespace tessarine::pdf
