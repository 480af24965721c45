/*
 * Scans the text once for line endings, then answers position queries from the stored offsets. The
 * constructor fills two parallel vectors, one entry per line, and a third only when "\r\n" occurs.
 * Lookups from line and column use plain arithmetic unless the text holds a NUL, which calls for a
 * walk over the bytes; the way back from offset to line is a binary search.
 */
#include "document/markdown/line_table.hpp"

#include <algorithm>
#include <cstring>

namespace tessarine::markdown::detail {

LineTable::LineTable(std::string_view text) : text_(text) {
  starts_.reserve(text.size() / 40 + 2);
  content_ends_.reserve(text.size() / 40 + 2);
  starts_.push_back(0);
  const std::size_t size = text.size();
  const char* data = text.data();
  has_nul_ = size > 0 && std::memchr(data, '\0', size) != nullptr;
  if (size > 0 && std::memchr(data, '\r', size) == nullptr) {
    // Only "\n" ends lines, the common case: the C library finds it many bytes at a time.
    const char* pos = data;
    const char* const end = data + size;
    // For "a\nb" this stores content end 1 and start 2; a search over zero remaining bytes finds
    // nothing and ends the loop.
    while (const void* found = std::memchr(pos, '\n', static_cast<std::size_t>(end - pos))) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      content_ends_.push_back(at);
      starts_.push_back(at + 1);
      pos = data + at + 1;
    }
  } else {
    std::size_t crlf = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const char c = text[i];
      if (c == '\n' || c == '\r') {
        content_ends_.push_back(i);
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n') {
          ++i;
          ++crlf;
          if (run_on_starts_.empty()) {
            // Copied before the new start is added, so both vectors stay equally long. For
            // "a\r\nb\r\n" the starts are 0, 3, 6 and these become 0, 2, 4.
            run_on_starts_ = starts_;
          }
        }
        starts_.push_back(i + 1);
        if (!run_on_starts_.empty()) {
          run_on_starts_.push_back(i + 1 - crlf);
        }
      }
    }
  }
  // The last line has no terminator and ends with the text; this also evens out the two vectors.
  content_ends_.push_back(size);
}

std::size_t LineTable::clamp_line(int line) const {
  if (line < 1) {
    return 0;
  }
  return std::min(static_cast<std::size_t>(line - 1), starts_.size() - 1);
}

std::size_t LineTable::line_start(int line) const {
  return starts_[clamp_line(line)];
}

std::size_t LineTable::content_end(int line) const {
  return content_ends_[clamp_line(line)];
}

std::size_t LineTable::offset(int line, int column) const {
  const std::size_t index = clamp_line(line);
  const std::size_t start = starts_[index];
  const std::size_t end = content_ends_[index];
  if (column <= 0) {
    return start;
  }
  const auto wanted = static_cast<std::size_t>(column);
  if (!has_nul_) {
    return std::min(start + wanted, end);
  }
  // Walk the line, counting each NUL as the three bytes the parser saw.
  std::size_t seen = 0;
  std::size_t pos = start;
  while (pos < end && seen < wanted) {
    // A column inside a widened NUL lands just after it: in "\0ab", columns 1 to 3 all give offset
    // 1.
    seen += text_[pos] == '\0' ? 3 : 1;
    ++pos;
  }
  return pos;
}

std::size_t LineTable::offset_running_on(int line, int column) const {
  const std::size_t start = starts_[clamp_line(line)];
  if (column <= 0) {
    return start;
  }
  auto wanted = static_cast<std::size_t>(column);
  if (!has_nul_) {
    // The parser's text holds each line ending as one byte, "\r\n" too: the column runs on to
    // the last line whose columns begin at or before it.
    const std::vector<std::size_t>& columns_before =
        run_on_starts_.empty() ? starts_ : run_on_starts_;
    const std::size_t index = clamp_line(line);
    const std::size_t target = columns_before[index] + wanted;
    const auto after = std::upper_bound(columns_before.begin() + static_cast<std::ptrdiff_t>(index),
                                        columns_before.end(), target);
    // The entry at `index` is at most the target, so stepping back by one cannot fall before the
    // starting line.
    const auto on = static_cast<std::size_t>(after - columns_before.begin()) - 1;
    return std::min(starts_[on] + (target - columns_before[on]), text_.size());
  }
  std::size_t seen = 0;
  std::size_t pos = start;
  while (pos < text_.size() && seen < wanted) {
    seen += text_[pos] == '\0' ? 3 : 1;
    ++pos;
  }
  return pos;
}

int LineTable::line_of(std::size_t offset) const {
  // The number of starts at or before the offset is the 1-based line: with starts 0 and 2, offset
  // 1 gives 1 and offset 2 gives 2.
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<int>(it - starts_.begin());
}

}  // namespace tessarine::markdown::detail
