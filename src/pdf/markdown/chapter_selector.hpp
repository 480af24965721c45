// The heading rule: which lines of a text are headings (1 to 5 leading "#", non-empty words).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::pdf {

struct HeadingLine {
  std::string line;  // the trimmed line, "#" marks included
  std::string text;  // the words after the marks, trimmed
  std::uint32_t level = 0;

  bool operator==(const HeadingLine&) const = default;
};

std::optional<HeadingLine> heading_of_line(std::string_view line);
// Every heading line of the text, in order (a carriage return before a line feed is dropped).
std::vector<HeadingLine> collect_headings(std::string_view text);

}  // namespace tessarine::pdf
