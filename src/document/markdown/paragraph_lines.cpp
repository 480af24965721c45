#include "document/markdown/paragraph_lines.hpp"

#include <algorithm>

namespace tessarine::markdown::detail {

namespace {

// Where matching a line against the containers ended, and whether one failed there (a lazy
// continuation line then begins at that byte, its indentation included).
struct MarksEnd {
  std::size_t at = 0;
  bool lazy = false;
};

class ContainerMarks {
 public:
  ContainerMarks(std::string_view text, const LineTable& lines) : text_(text), lines_(lines) {}

  // Matches `line` against `chain` (outermost first): a quote takes up to three spaces, ">" and
  // one space; a list item its marker on its own first line and its content indentation after.
  std::optional<MarksEnd> match(const std::vector<cmark_node*>& chain, std::size_t count,
                                int line) const {
    std::size_t at = lines_.line_start(line);
    const std::size_t end = lines_.content_end(line);
    for (std::size_t i = 0; i < count; ++i) {
      cmark_node* container = chain[i];
      const std::optional<std::size_t> spaces = spaces_at(at, end);
      if (!spaces) {
        return std::nullopt;
      }
      if (cmark_node_get_type(container) == CMARK_NODE_BLOCK_QUOTE) {
        if (*spaces > 3 || at + *spaces >= end || text_[at + *spaces] != '>') {
          return MarksEnd{at, true};
        }
        at += *spaces + 1;
        if (at < end && text_[at] == '\t') {
          return std::nullopt;
        }
        if (at < end && text_[at] == ' ') {
          ++at;
        }
        continue;
      }
      if (line == cmark_node_get_start_line(container)) {
        const auto content = item_content(container, line);
        if (!content) {
          return std::nullopt;
        }
        at = *content;
        continue;
      }
      const auto needed = item_indent(chain, i);
      if (!needed) {
        return std::nullopt;
      }
      if (*spaces < *needed) {
        return MarksEnd{at, true};
      }
      at += *needed;
    }
    return MarksEnd{at, false};
  }

 private:
  // Spaces from `at` on the line; nullopt when a tab comes first.
  std::optional<std::size_t> spaces_at(std::size_t at, std::size_t end) const {
    std::size_t n = 0;
    while (at + n < end && text_[at + n] == ' ') {
      ++n;
    }
    if (at + n < end && text_[at + n] == '\t') {
      return std::nullopt;
    }
    return n;
  }

  // Where an item's content begins on its first line: after its marker and one to four spaces
  // (one when more follow, or nothing does).
  std::optional<std::size_t> item_content(cmark_node* item, int line) const {
    const std::size_t end = lines_.content_end(line);
    const std::size_t marker =
        lines_.line_start(line) + static_cast<std::size_t>(cmark_node_get_start_column(item) - 1);
    if (marker >= end) {
      return std::nullopt;
    }
    std::size_t after = marker;
    while (after < end && text_[after] >= '0' && text_[after] <= '9') {
      ++after;
    }
    ++after;  // the bullet, or the "." or ")" after the digits
    if (after >= end) {
      return after + 1;
    }
    const std::optional<std::size_t> spaces = spaces_at(after, end);
    if (!spaces || *spaces == 0) {
      return std::nullopt;
    }
    if (after + *spaces >= end || *spaces >= 5) {
      return after + 1;
    }
    return after + *spaces;
  }

  // How far a later line must be indented, past the outer containers' marks, to go on in item
  // `chain[index]`: as far as its content began past them on its first line.
  std::optional<std::size_t> item_indent(const std::vector<cmark_node*>& chain,
                                         std::size_t index) const {
    const int line = cmark_node_get_start_line(chain[index]);
    const auto outer = match(chain, index, line);
    const auto content = item_content(chain[index], line);
    if (!outer || !content || *content < outer->at) {
      return std::nullopt;
    }
    return *content - outer->at;
  }

  std::string_view text_;
  const LineTable& lines_;
};

std::size_t first_non_space(std::string_view text, std::size_t at, std::size_t end) {
  while (at < end && (text[at] == ' ' || text[at] == '\t')) {
    ++at;
  }
  return at;
}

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
  std::vector<std::size_t> starts;
  starts.reserve(static_cast<std::size_t>(last - first + 1));
  starts.push_back(lines.line_start(first) + static_cast<std::size_t>(first_column));
  for (int line = first + 1; line <= last; ++line) {
    const auto end = marks.match(chain, chain.size(), line);
    if (!end) {
      return std::nullopt;
    }
    // A line that goes on in every container begins at its first non-space byte; a lazy one
    // where the marks stopped, its indentation then counted as text.
    starts.push_back(end->lazy ? end->at : first_non_space(text, end->at, lines.content_end(line)));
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
  auto rest = static_cast<std::size_t>(column - first_column_);
  for (;;) {
    const std::size_t start = text_starts_[index];
    const int number = first_line_ + static_cast<int>(index);
    const std::size_t next_line = number < static_cast<int>(lines_->line_count())
                                      ? lines_->line_start(number + 1)
                                      : lines_->content_end(number);
    if (index + 1 == text_starts_.size() || start + rest < next_line) {
      return start + rest;
    }
    rest -= next_line - std::min(start, next_line);
    ++index;
  }
}

}  // namespace tessarine::markdown::detail
