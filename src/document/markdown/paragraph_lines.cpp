#include "document/markdown/paragraph_lines.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tessarine::markdown::detail {

namespace {

constexpr std::ptrdiff_t kTabStop = 4;

// Where matching a line against the containers ended, and whether one failed there (a lazy
// continuation line then begins at that place, its indentation included).
struct MarksEnd {
  LineCursor cursor;
  bool lazy = false;
};

int start_line(cmark_node* node) {
  return cmark_node_get_start_line(node);
}

// The containers around a paragraph (outermost first) matched on its lines as the parser
// matches them: a quote takes up to three columns of indentation, ">" and one column after it;
// a list item its marker and padding on its own first line, and its content indentation on
// later lines.
class ContainerMarks {
 public:
  ContainerMarks(std::string_view text, const LineTable& lines,
                 const std::vector<cmark_node*>& chain, ContainerStarts& starts)
      : text_(text), lines_(lines), chain_(chain) {
    // Each container's first line is read once per parse, outermost first: an inner one's
    // reading goes on from where the outer ones' ended.
    known_.reserve(chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const ContainerStarts::Start* start = starts.find(chain[i]);
      known_.push_back(start != nullptr ? start : &starts.add(chain[i], own_start(i)));
    }
  }

  // Matches a line after the containers' first lines against the first `count` containers.
  std::optional<MarksEnd> match(std::size_t count, int line) const {
    LineCursor cursor{lines_.line_start(line), 0, false};
    const std::size_t end = lines_.content_end(line);
    // Where the line's text goes on past the cursor: the same from any place in the white
    // space before it, so found again only once the cursor has passed it.
    auto next_text = first_non_space(cursor, end);
    for (std::size_t i = 0; i < count; ++i) {
      if (next_text.first < cursor.at) {
        next_text = first_non_space(cursor, end);
      }
      const auto [first, first_column] = next_text;
      const std::ptrdiff_t indent = first_column - cursor.column;
      if (cmark_node_get_type(chain_[i]) == CMARK_NODE_BLOCK_QUOTE) {
        if (!take_quote_mark(cursor, end, first, indent)) {
          return MarksEnd{cursor, true};
        }
        continue;
      }
      const auto needed = known_[i]->item_indent;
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
  std::pair<std::size_t, std::ptrdiff_t> first_non_space(const LineCursor& cursor,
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
  // What container `index`'s own first line tells, the containers before it known.
  ContainerStarts::Start own_start(std::size_t index) const {
    cmark_node* container = chain_[index];
    const int line = start_line(container);
    const std::size_t end = lines_.content_end(line);
    // The containers around begin on this line or above it; where the one just outside begins
    // here too, its marks ended where this one's begin.
    std::optional<MarksEnd> outer;
    if (index > 0 && start_line(chain_[index - 1]) == line) {
      if (const auto& after = known_[index - 1]->after_marks) {
        outer = MarksEnd{*after, false};
      }
    } else {
      outer = match(index, line);
    }
    if (!outer || outer->lazy) {
      return {};
    }
    LineCursor cursor = outer->cursor;
    if (cmark_node_get_type(container) == CMARK_NODE_BLOCK_QUOTE) {
      const auto [first, first_column] = first_non_space(cursor, end);
      if (!take_quote_mark(cursor, end, first, first_column - cursor.column)) {
        return {};
      }
      return {cursor, std::nullopt};
    }
    const auto marker = list_marker(container, cursor, end);
    if (!marker) {
      return {};
    }
    return {marker->content, marker->indent + marker->padding};
  }

  // Takes a quote's mark, whose ">" is at `first`, `indent` columns from the cursor, and the
  // column after it; false when the line holds no mark there.
  bool take_quote_mark(LineCursor& cursor, std::size_t end, std::size_t first,
                       std::ptrdiff_t indent) const {
    if (indent > 3 || first >= end || text_[first] != '>') {
      return false;
    }
    advance(cursor, end, indent + 1);
    if (cursor.at < end && (text_[cursor.at] == ' ' || text_[cursor.at] == '\t')) {
      advance(cursor, end, 1);
    }
    return true;
  }

  // Moves on by `columns`, taking part of a tab where the count ends inside one.
  void advance(LineCursor& cursor, std::size_t end, std::ptrdiff_t columns) const {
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
    LineCursor content;          // where the item's content begins
  };

  // An item's marker on its first line, read from `cursor` (where the outer marks ended).
  std::optional<ListMarker> list_marker(cmark_node* item, const LineCursor& cursor,
                                        std::size_t end) const {
    const auto [marker, marker_column] = first_non_space(cursor, end);
    const std::size_t reported = lines_.line_start(start_line(item)) +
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
    const LineCursor at_marker_end{after, marker_column + width, false};
    LineCursor spaces = at_marker_end;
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

  std::string_view text_;
  const LineTable& lines_;
  const std::vector<cmark_node*>& chain_;
  std::vector<const ContainerStarts::Start*> known_;  // per container of the chain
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

ParagraphLines::ParagraphLines(const LineTable& lines, int first_line, int first_column,
                               std::vector<TextStart> text_starts)
    : lines_(&lines),
      first_line_(first_line),
      first_column_(first_column),
      text_starts_(std::move(text_starts)) {
  columns_before_.reserve(text_starts_.size());
  std::size_t columns = 0;
  for (std::size_t index = 0; index < text_starts_.size(); ++index) {
    columns_before_.push_back(columns);
    const TextStart start = text_starts_[index];
    // The parser's text holds each line ending as one byte, "\r\n" too.
    const std::size_t line_end = lines.content_end(first_line + static_cast<int>(index));
    columns += start.tab_spaces + (line_end - std::min(start.at, line_end)) + 1;
  }
}

std::optional<ParagraphLines> ParagraphLines::of(std::string_view text, const LineTable& lines,
                                                 cmark_node* block, ContainerStarts& starts) {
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

  const ContainerMarks marks(text, lines, chain, starts);
  std::vector<TextStart> text_starts;
  text_starts.reserve(static_cast<std::size_t>(last - first + 1));
  text_starts.push_back({lines.line_start(first) + static_cast<std::size_t>(first_column), 0});
  for (int line = first + 1; line <= last; ++line) {
    const auto end = marks.match(chain.size(), line);
    if (!end) {
      return std::nullopt;
    }
    // A line that goes on in every container begins at its first non-space byte; a lazy one
    // where the marks stopped, its indentation then counted as text, and the rest of a tab the
    // marks took part of as that many spaces.
    if (!end->lazy) {
      text_starts.push_back({marks.first_non_space(end->cursor, lines.content_end(line)).first, 0});
    } else if (end->cursor.partial_tab) {
      const auto spaces = kTabStop - end->cursor.column % kTabStop;
      text_starts.push_back({end->cursor.at + 1, static_cast<std::size_t>(spaces)});
    } else {
      text_starts.push_back({end->cursor.at, 0});
    }
  }
  return ParagraphLines(lines, first, first_column, std::move(text_starts));
}

std::optional<std::size_t> ParagraphLines::offset(int line, int column) const {
  if (line < first_line_ || column < first_column_) {
    return std::nullopt;
  }
  auto index = static_cast<std::size_t>(line - first_line_);
  if (index >= text_starts_.size()) {
    return std::nullopt;
  }
  // The line the column runs on to: the last whose columns begin at or before it.
  const std::size_t wanted =
      columns_before_[index] + static_cast<std::size_t>(column - first_column_);
  index = static_cast<std::size_t>(
              std::upper_bound(columns_before_.begin() + static_cast<std::ptrdiff_t>(index),
                               columns_before_.end(), wanted) -
              columns_before_.begin()) -
          1;
  // How far into the text of that line (its spaces for a tab first) the column lies.
  const std::size_t rest = wanted - columns_before_[index];
  const TextStart start = text_starts_[index];
  if (rest < start.tab_spaces) {
    return start.at - 1;  // inside the tab
  }
  return start.at + (rest - start.tab_spaces);
}

std::optional<std::size_t> ParagraphLines::text_start(int line) const {
  if (line < first_line_ || static_cast<std::size_t>(line - first_line_) >= text_starts_.size()) {
    return std::nullopt;
  }
  return text_starts_[static_cast<std::size_t>(line - first_line_)].at;
}

}  // namespace tessarine::markdown::detail
