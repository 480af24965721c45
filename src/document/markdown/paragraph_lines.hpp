// Where the lines of a paragraph begin as the parser reads them. The parser reports inline
// positions as columns into the paragraph's text with each line's container marks and
// indentation taken off, counted as if every line began where the first one does; on a lazy
// list or quote line, a ">" with no space after it, or a line indented unlike the first, those
// columns are off. Matching the paragraph's quotes and list items on each line, as the parser
// does, finds where each line's text begins and so where a reported column lies.
#pragma once

#include <cmark-gfm.h>

#include <optional>
#include <string_view>
#include <vector>

#include "document/markdown/line_table.hpp"

namespace tessarine::markdown::detail {

class ParagraphLines {
 public:
  // For a paragraph or setext heading over more than one line; nullopt when the block is not
  // one of those, or its lines all begin at their first byte at the top level (the columns then
  // hold as reported).
  static std::optional<ParagraphLines> of(std::string_view text, const LineTable& lines,
                                          cmark_node* block);

  // The byte the parser reports at 1-based `line` and 0-based `column`, or nullopt outside the
  // block's lines. A column past a line's end runs on into the next line's text, as the parser
  // counts after a backslash line break.
  std::optional<std::size_t> offset(int line, int column) const;

  // Where the text of 1-based `line` begins, past its marks; nullopt outside the block's lines.
  std::optional<std::size_t> text_start(int line) const;

 private:
  struct TextStart {
    std::size_t at = 0;  // the line's first byte of text
    std::size_t tab_spaces =
        0;  // spaces the parser reads before it for a tab the marks took part of
  };

  ParagraphLines(const LineTable& lines, int first_line, int first_column,
                 std::vector<TextStart> text_starts)
      : lines_(&lines),
        first_line_(first_line),
        first_column_(first_column),
        text_starts_(std::move(text_starts)) {}

  const LineTable* lines_;
  int first_line_;
  int first_column_;                    // 0-based column of the first line's text
  std::vector<TextStart> text_starts_;  // per line from the first
};

}  // namespace tessarine::markdown::detail
