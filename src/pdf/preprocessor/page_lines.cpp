/*
 * Cuts page text into lines and puts lines back together with "\n". The split and the trim return
 * views into the caller's text, so that text must stay alive and unchanged while they are used.
 */
#include "pdf/preprocessor/page_lines.hpp"

#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf::preprocessor {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final "\r" with no line feed after it stays: "a\r\nb\r" gives "a" and "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  std::size_t size = lines.size();
  for (std::string_view line : lines) {
    size += line.size();
  }
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += lines[i];
  }
  return out;
}

std::string_view trim_keeping_indentation(std::string_view text) {
  const std::string_view trimmed = infrastructure::trim(text);
  if (trimmed.empty()) {
    return trimmed;
  }
  // For "\n  a " the trimmed view starts at 3; stepping back over both spaces gives 1, where the
  // line feed stops it.
  auto start = static_cast<std::size_t>(trimmed.data() - text.data());
  const std::size_t end = start + trimmed.size();
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) {
    --start;
  }
  return text.substr(start, end - start);
}

}  // namespace tessarine::pdf::preprocessor
