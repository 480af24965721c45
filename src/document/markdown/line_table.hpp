// Maps the parser's line:column positions back to byte offsets in the original text.
//
// Lines end at "\n", "\r\n" or a lone "\r", as CommonMark counts them. Columns are 1-based byte
// columns, except that the parser widens each NUL byte to the 3-byte U+FFFD before counting; the
// table undoes that so offsets always index the caller's text. Immutable after construction;
// holds a view of the text, which must outlive it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tessarine::markdown::detail {

class LineTable {
 public:
  explicit LineTable(std::string_view text);

  // Byte offset of the byte at 0-based parser column `column` of 1-based `line`. Lines outside
  // the text are clamped to the first or last line; columns past the line's content (before its
  // terminator) are clamped to the content end.
  std::size_t offset(int line, int column) const;

  // The same without the clamp to the line: a column past the line's end runs on into the
  // following lines, each line ending counting one (the parser counts inline columns that way
  // after a backslash line break).
  // Clamped to the text's end.
  std::size_t offset_running_on(int line, int column) const;

  std::size_t line_count() const { return starts_.size(); }
  // First byte of the 1-based line (clamped).
  std::size_t line_start(int line) const;
  // End of the line's content, before its terminator (clamped).
  std::size_t content_end(int line) const;
  // 1-based line holding the byte at `offset` (offsets past the end map to the last line).
  int line_of(std::size_t offset) const;
  // Whether the text holds a NUL byte, which the parser counts as three.
  bool has_nul() const { return has_nul_; }

 private:
  std::size_t clamp_line(int line) const;

  std::string_view text_;
  std::vector<std::size_t> starts_;        // starts_[i]: first byte of line i + 1
  std::vector<std::size_t> content_ends_;  // content_ends_[i]: end of line i + 1 before "\r\n"
  // run_on_starts_[i]: the columns before line i + 1 as the parser counts them on, each line
  // ending one; empty when no line ends in "\r\n" (then they are starts_).
  std::vector<std::size_t> run_on_starts_;
  bool has_nul_ = false;
};

}  // namespace tessarine::markdown::detail
