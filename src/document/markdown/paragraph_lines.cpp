#include "document/markdown/paragraph_lines.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tessarine::markdown::detail {

namespace {

constexpr std::ptrdiff_t kTabStop = 4;

// A place in a line as the parser walks it: a byte, its column (tabs stop at multiples of
// four), and whether the tab at that byte is partly taken already.
struct Cursor {
  std::size_t at = 0;
  std::ptrdiff_t column = 0;
  bool partial_tab = false;
};

// Where matching a line against the containers ended, and whether one failed there (a lazy
// continuation line then begins at that place, its indentation included).
struct MarksEnd {
  Cursor cursor;
  bool lazy = false;
};

class ContainerMarks {
 public:
  ContainerMarks(std::string_view text, const LineTable& lines) : text_(text), lines_(lines) {}

  // Matches `line` against the first `count` containers of `chain` (outermost first), as the
  // parser does: a quote takes up to three columns of indentation, ">" and one column after it;
  // a list item its marker and padding on its own first line, and its content indentation on
  // later lines.
  std::optional<MarksEnd> match(const std::vector<cmark_node*>& chain, std::size_t count,
                                int line) const {
    Cursor cursor{lines_.line_start(line), 0, false};
    const std::size_t end = lines_.content_end(line);
    for (std::size_t i = 0; i < count; ++i) {
      cmark_node* container = chain[i];
      const auto [first, first_column] = first_non_space(cursor, end);
      const std::ptrdiff_t indent = first_column - cursor.column;
      if (cmark_node_get_type(container) == CMARK_NODE_BLOCK_QUOTE) {
        if (indent > 3 || first >= end || text_[first] != '>') {
          return MarksEnd{cursor, true};
        }
        advance(cursor, end, indent + 1);
        if (cursor.at < end && (text_[cursor.at] == ' ' || text_[cursor.at] == '\t')) {
          advance(cursor, end, 1);
        }
        continue;
      }
      if (line == cmark_node_get_start_line(container)) {
        const auto marker = list_marker(container, cursor, end);
        if (!marker) {
          return std::nullopt;
        }
        cursor = marker->content;
        continue;
      }
      const auto needed = item_indent(chain, i);
      if (!needed) {
        return std::nullopt;
      }
      if (indent < *needed) {
        return MarksEnd{cursor, true};
      }
      advance(cursor, end, *needed);
    }
    return MarksEnd{cursor, false};
  }

  // The first byte after white space from `cursor`, and its column.
  std::pair<std::size_t, std::ptrdiff_t> first_non_space(const Cursor& cursor,
                                                         std::size_t end) const {
    std::size_t at = cursor.at;
    std::ptrdiff_t column = cursor.column;
    while (at < end && (text_[at] == ' ' || text_[at] == '\t')) {
      column = text_[at] == ' ' ? column + 1 : column + kTabStop - column % kTabStop;
      ++at;
    }
    return {at, column};
  }

 private:
  // Moves on by `columns`, taking part of a tab where the count ends inside one.
  void advance(Cursor& cursor, std::size_t end, std::ptrdiff_t columns) const {
    while (columns > 0 && cursor.at < end) {
      if (text_[cursor.at] == '\t') {
        const std::ptrdiff_t to_tab = kTabStop - cursor.column % kTabStop;
        cursor.partial_tab = to_tab > columns;
        const std::ptrdiff_t taken = std::min(columns, to_tab);
        cursor.column += taken;
        columns -= taken;
        if (!cursor.partial_tab) {
          ++cursor.at;
        }
      } else {
        cursor.partial_tab = false;
        ++cursor.at;
        ++cursor.column;
        --columns;
      }
    }
  }

  struct ListMarker {
    std::ptrdiff_t indent = 0;   // columns from where the outer marks ended to the marker
    std::ptrdiff_t padding = 0;  // the marker's width and the white space after it, in columns
    Cursor content;              // where the item's content begins
  };

  // An item's marker on its first line, read from `cursor` (where the outer marks ended).
  std::optional<ListMarker> list_marker(cmark_node* item, const Cursor& cursor,
                                        std::size_t end) const {
    const auto [marker, marker_column] = first_non_space(cursor, end);
    const std::size_t reported = lines_.line_start(cmark_node_get_start_line(item)) +
                                 static_cast<std::size_t>(cmark_node_get_start_column(item) - 1);
    if (marker != reported || marker >= end) {
      return std::nullopt;
    }
    std::size_t after = marker;
    while (after < end && text_[after] >= '0' && text_[after] <= '9') {
      ++after;
    }
    ++after;  // the bullet, or the "." or ")" after the digits
    const auto width = static_cast<std::ptrdiff_t>(after - marker);
    ListMarker result;
    result.indent = marker_column - cursor.column;
    const Cursor at_marker_end{after, marker_column + width, false};
    Cursor spaces = at_marker_end;
    while (spaces.column - at_marker_end.column <= 5 && spaces.at < end &&
           (text_[spaces.at] == ' ' || text_[spaces.at] == '\t')) {
      advance(spaces, end, 1);
    }
    const std::ptrdiff_t taken = spaces.column - at_marker_end.column;
    if (taken >= 5 || taken < 1 || spaces.at >= end) {
      result.padding = width + 1;
      result.content = at_marker_end;
      if (taken > 0) {
        advance(result.content, end, 1);
      }
    } else {
      result.padding = width + taken;
      result.content = spaces;
    }
    return result;
  }

  // How far a later line must be indented, past the outer containers' marks, to go on in item
  // `chain[index]`: its marker's indentation and padding on its first line. Kept per item, as
  // each line asks again and each item's first line is matched through the items outside it.
  std::optional<std::ptrdiff_t> item_indent(const std::vector<cmark_node*>& chain,
                                            std::size_t index) const {
    if (indents_.size() != chain.size()) {
      indents_.assign(chain.size(), std::nullopt);
    }
    if (indents_[index]) {
      return *indents_[index];
    }
    std::optional<std::ptrdiff_t> needed;
    const int line = cmark_node_get_start_line(chain[index]);
    const auto outer = match(chain, index, line);
    if (outer && !outer->lazy) {
      if (const auto marker = list_marker(chain[index], outer->cursor, lines_.content_end(line))) {
        needed = marker->indent + marker->padding;
      }
    }
    indents_[index] = needed;
    return needed;
  }

  std::string_view text_;
  const LineTable& lines_;
  // Per container of the chain matched against: an item's indentation once known.
  mutable std::vector<std::optional<std::optional<std::ptrdiff_t>>> indents_;
};

bool any_line_indented(std::string_view text, const LineTable& lines, int from, int to) {
  for (int line = from; line <= to; ++line) {
    const std::size_t start = lines.line_start(line);
    if (start < text.size() && (text[start] == ' ' || text[start] == '\t')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<ParagraphLines> ParagraphLines::of(std::string_view text, const LineTable& lines,
                                                 cmark_node* block) {
  const cmark_node_type type = cmark_node_get_type(block);
  const int first = cmark_node_get_start_line(block);
  const int last = cmark_node_get_end_line(block);
  if ((type != CMARK_NODE_PARAGRAPH && type != CMARK_NODE_HEADING) || first <= 0 || last <= first ||
      lines.has_nul()) {
    return std::nullopt;
  }
  std::vector<cmark_node*> chain;
  for (cmark_node* up = cmark_node_parent(block); up != nullptr; up = cmark_node_parent(up)) {
    const cmark_node_type up_type = cmark_node_get_type(up);
    if (up_type == CMARK_NODE_BLOCK_QUOTE || up_type == CMARK_NODE_ITEM) {
      chain.push_back(up);
    }
  }
  std::reverse(chain.begin(), chain.end());
  const int first_column = cmark_node_get_start_column(block) - 1;
  if (chain.empty() && first_column == 0 && !any_line_indented(text, lines, first + 1, last)) {
    return std::nullopt;  // every line's text begins at its first byte: the columns hold
  }

  const ContainerMarks marks(text, lines);
  std::vector<TextStart> starts;
  starts.reserve(static_cast<std::size_t>(last - first + 1));
  starts.push_back({lines.line_start(first) + static_cast<std::size_t>(first_column), 0});
  for (int line = first + 1; line <= last; ++line) {
    const auto end = marks.match(chain, chain.size(), line);
    if (!end) {
      return std::nullopt;
    }
    // A line that goes on in every container begins at its first non-space byte; a lazy one
    // where the marks stopped, its indentation then counted as text, and the rest of a tab the
    // marks took part of as that many spaces.
    if (!end->lazy) {
      starts.push_back({marks.first_non_space(end->cursor, lines.content_end(line)).first, 0});
    } else if (end->cursor.partial_tab) {
      const auto spaces = kTabStop - end->cursor.column % kTabStop;
      starts.push_back({end->cursor.at + 1, static_cast<std::size_t>(spaces)});
    } else {
      starts.push_back({end->cursor.at, 0});
    }
  }
  return ParagraphLines(lines, first, first_column, std::move(starts));
}

std::optional<std::size_t> ParagraphLines::offset(int line, int column) const {
  if (line < first_line_ || column < first_column_) {
    return std::nullopt;
  }
  auto index = static_cast<std::size_t>(line - first_line_);
  if (index >= text_starts_.size()) {
    return std::nullopt;
  }
  // How far into the text of the line at `index` (its spaces for a tab first) the column lies.
  auto rest = static_cast<std::size_t>(column - first_column_);
  for (;;) {
    const TextStart start = text_starts_[index];
    if (rest < start.tab_spaces) {
      return start.at - 1;  // inside the tab
    }
    const std::size_t at = start.at + (rest - start.tab_spaces);
    // The parser's text holds each line ending as one byte, "\r\n" too.
    const std::size_t line_end = lines_->content_end(first_line_ + static_cast<int>(index));
    if (index + 1 == text_starts_.size() || at <= line_end) {
      return at;
    }
    rest -= start.tab_spaces + (line_end - std::min(start.at, line_end)) + 1;
    ++index;
  }
}

std::optional<std::size_t> ParagraphLines::text_start(int line) const {
  if (line < first_line_ || static_cast<std::size_t>(line - first_line_) >= text_starts_.size()) {
    return std::nullopt;
  }
  return text_starts_[static_cast<std::size_t>(line - first_line_)].at;
}

}  // namespace tessarine::markdown::detail
