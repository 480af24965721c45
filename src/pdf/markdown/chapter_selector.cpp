/*
 * Finds headings by looking at single lines, with no Markdown parse: the text is cut at line feeds
 * and each piece is tested alone, so a "#" line inside a code block counts too.
 */
#include "pdf/markdown/chapter_selector.hpp"

#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf {

std::optional<HeadingLine> heading_of_line(std::string_view line) {
  std::string_view trimmed = infrastructure::trim(line);
  if (!trimmed.starts_with('#')) {
    return std::nullopt;
  }
  std::size_t level = trimmed.find_first_not_of('#');
  if (level == std::string_view::npos) {
    return std::nullopt;  // only "#" marks: no words
  }
  if (level > 5) {
    return std::nullopt;
  }
  // No space is needed after the marks: "#1 bestseller" gives level 1 and the words "1
  // bestseller".
  std::string_view words = infrastructure::trim(trimmed.substr(level));
  if (words.empty()) {
    return std::nullopt;
  }
  return HeadingLine{std::string(trimmed), std::string(words), static_cast<std::uint32_t>(level)};
}

std::vector<HeadingLine> collect_headings(std::string_view text) {
  std::vector<HeadingLine> headings;
  std::size_t position = 0;
  // An empty text, or one ending in a line feed, gives a last empty line, which is no heading.
  while (position <= text.size()) {
    std::size_t newline = text.find('\n', position);
    std::string_view line = text.substr(
        position, newline == std::string_view::npos ? std::string_view::npos : newline - position);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (auto heading = heading_of_line(line)) {
      headings.push_back(std::move(*heading));
    }
    if (newline == std::string_view::npos) {
      break;
    }
    position = newline + 1;
  }
  return headings;
}

}  // namespace tessarine::pdf
