// Where the lines of a paragraph begin as the parser reads them. The parser reports inline
// positions as columns into the paragraph's text with each line's container marks and
// indentation taken off, counted as if every line began where the first one does; on a lazy
// list or quote line, a ">" with no space after it, or a line indented unlike the first, those
// columns are off. Matching the paragraph's quotes and list items on each line, as the parser
// does, finds where each line's text begins and so where a reported column lies.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/markdown/line_table.hpp"

namespace tessarine::markdown::detail {

// A place in a line as the parser walks it: a byte, its column (tabs stop at multiples of
// four), and whether the tab at that byte is partly taken already.
struct LineCursor {
  std::size_t at = 0;
  std::ptrdiff_t column = 0;
  bool partial_tab = false;
};

// What the first line of each quote and list item tells, found once per parse and shared by
// every paragraph inside: where the container's marks end on that line, past the marks of the
// containers around it, and for an item how far a later line must be indented, past the outer
// marks, to go on in it. Each is read from the container's own first line, or from where the
// container around it ended on that line, so a page's nesting costs no more than its text.
class ContainerStarts {
 public:
  struct Start {
    std::optional<LineCursor> after_marks;      // nullopt where the marks read otherwise
    std::optional<std::ptrdiff_t> item_indent;  // list items only
  };

  const Start* find(cmark_node* container) const {
    const auto found = starts_.find(container);
    return found != starts_.end() ? &found->second : nullptr;
  }
  // The entry stays where it is as others are added.
  const Start& add(cmark_node* container, Start start) {
    return starts_.insert_or_assign(container, start).first->second;
  }

 private:
  std::unordered_map<cmark_node*, Start> starts_;
};

class ParagraphLines {
 public:
  // For a paragraph or setext heading over more than one line; nullopt when the block is not
  // one of those, or its lines all begin at their first byte at the top level (the columns then
  // hold as reported). `starts` keeps what the containers' first lines tell for the whole parse.
  static std::optional<ParagraphLines> of(std::string_view text, const LineTable& lines,
                                          cmark_node* block, ContainerStarts& starts);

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
                 std::vector<TextStart> text_starts);

  const LineTable* lines_;
  int first_line_;
  int first_column_;                    // 0-based column of the first line's text
  std::vector<TextStart> text_starts_;  // per line from the first
  // Per line from the first: the columns the parser counts on the lines before it (each line's
  // text, a tab's spaces and one for its ending), so a column counted from an earlier line finds
  // its line at once.
  std::vector<std::size_t> columns_before_;
};

}  // namespace tessarine::markdown::detail
