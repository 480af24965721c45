#include "document/markdown/parser.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "document/markdown/heading_attributes.hpp"
#include "document/markdown/line_table.hpp"
#include "document/markdown/paragraph_lines.hpp"
#include "document/markdown/parse_arena.hpp"

// Node types registered by the extensions library; exported as variables, not declared in its
// public header.
extern "C" {
extern cmark_node_type CMARK_NODE_TABLE;
extern cmark_node_type CMARK_NODE_TABLE_ROW;
extern cmark_node_type CMARK_NODE_TABLE_CELL;
extern cmark_node_type CMARK_NODE_STRIKETHROUGH;
}

namespace tessarine::markdown {
namespace {

using detail::LineTable;

struct Extensions {
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* strikethrough = nullptr;
  cmark_syntax_extension* tasklist = nullptr;
};

// Registration touches a global registry without a lock, so it runs exactly once.
const Extensions& extensions() {
  static const Extensions found = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return Extensions{cmark_find_syntax_extension("table"),
                      cmark_find_syntax_extension("strikethrough"),
                      cmark_find_syntax_extension("tasklist")};
  }();
  return found;
}

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};

// cmark-gfm switches the extensions' inline characters ("~") on and off in a process-wide table
// around each parse, so two parses at once can lose strikethrough: parses take turns.
std::mutex& parse_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The tree lives in the calling thread's current ParseArena and goes with it.
cmark_node* parse_document(std::string_view text) {
  const Extensions& ext = extensions();
  const std::lock_guard lock(parse_mutex());
  std::unique_ptr<cmark_parser, ParserDeleter> parser(
      cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, detail::ParseArena::allocator()));
  for (cmark_syntax_extension* extension : {ext.table, ext.strikethrough, ext.tasklist}) {
    if (extension != nullptr) {
      cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return cmark_parser_finish(parser.get());
}

bool is_space_or_line_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Moves `end` back over white space and line endings, never below `floor`.
std::size_t trim_back(std::string_view text, std::size_t floor, std::size_t end) {
  while (end > floor && is_space_or_line_end(text[end - 1])) {
    --end;
  }
  return end;
}

std::size_t node_start(const LineTable& lines, cmark_node* node) {
  return lines.offset(cmark_node_get_start_line(node), cmark_node_get_start_column(node) - 1);
}

std::size_t node_end(const LineTable& lines, cmark_node* node) {
  return lines.offset(cmark_node_get_end_line(node), cmark_node_get_end_column(node));
}

// Number of "#" opening an ATX heading at `start`, or 0 when the heading is a setext one.
std::size_t atx_marker_length(std::string_view text, std::size_t start) {
  std::size_t n = 0;
  while (start + n < text.size() && text[start + n] == '#' && n < 7) {
    ++n;
  }
  if (n == 0 || n > 6) {
    return 0;
  }
  const std::size_t next = start + n;
  if (next == text.size() || is_space_or_line_end(text[next])) {
    return n;
  }
  return 0;
}

// A heading's attribute block, found in the first parse and applied in the final one.
struct HeadingBlock {
  cmark_node* heading = nullptr;  // in the first parse's tree
  bool atx = false;
  int line = 0;  // the heading's first line, the same in both parses
  std::size_t content_start = 0;
  std::size_t open = 0;
  std::size_t end = 0;
  HeadingAttributes attributes;
};

std::optional<HeadingBlock> find_heading_block(std::string_view text, const LineTable& lines,
                                               cmark_node* heading) {
  const int start_line = cmark_node_get_start_line(heading);
  const std::size_t start = node_start(lines, heading);
  std::size_t content_start = 0;
  std::size_t content_end = 0;
  bool atx = false;
  if (const std::size_t marks = atx_marker_length(text, start); marks > 0) {
    atx = true;
    content_start = start + marks;
    content_end = lines.content_end(start_line);
  } else {
    // Setext: the block sits at the end of the last content line, the one above the underline.
    const std::size_t underline_end = trim_back(text, start, node_end(lines, heading));
    if (underline_end == start) {
      return std::nullopt;
    }
    const int last_line = lines.line_of(underline_end - 1) - 1;
    if (last_line < start_line) {
      return std::nullopt;
    }
    content_start = last_line == start_line ? start : lines.line_start(last_line);
    content_end = lines.content_end(last_line);
  }
  if (content_end <= content_start) {
    return std::nullopt;
  }
  const std::string_view content = text.substr(content_start, content_end - content_start);
  const auto span = find_attribute_block(content, atx);
  if (!span) {
    return std::nullopt;
  }
  HeadingBlock block;
  block.heading = heading;
  block.atx = atx;
  block.line = start_line;
  block.content_start = content_start;
  block.open = content_start + span->open;
  block.end = content_start + span->end;
  block.attributes =
      parse_attribute_tokens(content.substr(span->open + 1, span->end - span->open - 2));
  return block;
}

// Attribute blocks of every heading, in document order. Headings live only in the document,
// block quotes and list items, so the walk skips everything else.
std::vector<HeadingBlock> collect_heading_blocks(std::string_view text, const LineTable& lines,
                                                 cmark_node* document) {
  std::vector<HeadingBlock> blocks;
  std::vector<cmark_node*> pending{document};
  while (!pending.empty()) {
    cmark_node* node = pending.back();
    pending.pop_back();
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_HEADING) {
      if (auto block = find_heading_block(text, lines, node)) {
        blocks.push_back(std::move(*block));
      }
      continue;
    }
    if (type != CMARK_NODE_DOCUMENT && type != CMARK_NODE_BLOCK_QUOTE && type != CMARK_NODE_LIST &&
        type != CMARK_NODE_ITEM) {
      continue;
    }
    // Push children in reverse so they pop in document order.
    for (cmark_node* child = cmark_node_last_child(node); child != nullptr;
         child = cmark_node_previous(child)) {
      pending.push_back(child);
    }
  }
  return blocks;
}

// Cutting a block out of the parsed heading gives the tree that parsing the text without it
// would give, as long as the block holds no character that inline parsing treats specially,
// it ends the heading's last text node, and what stays cannot change meaning (a trailing "#"
// run could turn into an ATX closing sequence; an emptied setext line drops its line break).
bool can_cut_in_place(std::string_view text, const HeadingBlock& block) {
  const std::string_view raw = text.substr(block.open, block.end - block.open);
  if (raw.find_first_of(std::string_view("\\`*_[]!<&~\0", 11)) != std::string_view::npos) {
    return false;
  }
  std::size_t before = block.open;
  while (before > block.content_start && (text[before - 1] == ' ' || text[before - 1] == '\t')) {
    --before;
  }
  if (before > block.content_start && text[before - 1] == '#') {
    return false;
  }
  cmark_node* last = cmark_node_last_child(block.heading);
  if (last == nullptr || cmark_node_get_type(last) != CMARK_NODE_TEXT) {
    return false;
  }
  const char* literal = cmark_node_get_literal(last);
  const std::string_view value = literal != nullptr ? literal : "";
  if (!value.ends_with(raw)) {
    return false;
  }
  return block.atx || value.substr(0, value.size() - raw.size()).find_first_not_of(" \t") !=
                          std::string_view::npos;
}

void cut_in_place(const HeadingBlock& block) {
  cmark_node* last = cmark_node_last_child(block.heading);
  std::string value = cmark_node_get_literal(last);
  value.resize(value.size() - (block.end - block.open));
  value.resize(trim_back(value, 0, value.size()));
  if (value.empty()) {
    cmark_node_free(last);  // also unlinks it
  } else {
    cmark_node_set_literal(last, value.c_str());
  }
}

Alignment alignment_of(std::uint8_t code) {
  switch (code) {
    case 'l':
      return Alignment::Left;
    case 'c':
      return Alignment::Center;
    case 'r':
      return Alignment::Right;
    default:
      return Alignment::None;
  }
}

std::string literal_of(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal != nullptr ? std::string(literal) : std::string();
}

template <typename Fill>
std::shared_ptr<const TagDetail> make_detail(Fill fill) {
  auto detail = std::make_shared<TagDetail>();
  fill(*detail);
  return detail;
}

std::string string_or_empty(const char* value) {
  return value != nullptr ? value : "";
}

// Turns one parsed tree into events. Offsets always refer to `text`, the caller's original.
class EventBuilder {
 public:
  EventBuilder(std::string_view text, const LineTable& lines,
               const std::vector<HeadingBlock>& heading_blocks)
      : text_(text), lines_(lines), heading_blocks_(heading_blocks) {}

  std::vector<Event> build(cmark_node* document) {
    // Room at once for twice the events of typical prose (one per 13 bytes or so): growing a
    // vector of this size would copy it. Space reserved but never used stays untouched.
    events_.reserve(text_.size() / 6 + 16);
    detail::advise_huge_pages(events_.data(), events_.capacity() * sizeof(Event));
    walk(document);
    return std::move(events_);
  }

 private:
  // Nodes that have no children and get no exit visit.
  static bool is_leaf(cmark_node_type type) {
    switch (type) {
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_THEMATIC_BREAK:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_TEXT:
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        return true;
      default:
        return false;
    }
  }

  // Depth first, entering every node and exiting every container. The tree is far larger than
  // the processor's caches, so each node asks for its next sibling to be fetched while its own
  // children are handled.
  void walk(cmark_node* document) {
    cmark_node* node = cmark_node_first_child(document);
    while (node != nullptr) {
      __builtin_prefetch(cmark_node_next(node));
      const bool leaf = is_leaf(cmark_node_get_type(node));
      enter(node);
      if (cmark_node* child = leaf ? nullptr : cmark_node_first_child(node); child != nullptr) {
        node = child;
        continue;
      }
      if (!leaf) {
        exit(node);
      }
      // Leave every container whose last child this was.
      while (cmark_node_next(node) == nullptr) {
        node = cmark_node_parent(node);
        if (node == document) {
          return;
        }
        exit(node);
      }
      node = cmark_node_next(node);
    }
  }

  static constexpr std::size_t kNoEvent = static_cast<std::size_t>(-1);

  struct Frame {
    cmark_node* node = nullptr;
    std::size_t start_event = kNoEvent;  // index of the Start event; kNoEvent when not emitted
    SourceRange range;
    bool inline_root = false;  // paragraph, heading or table cell: owns the inline cursor
    bool is_inline = false;
    bool ends_with_children = false;  // quote, list, item: ends where its last child ends
    std::size_t children_end = 0;     // furthest end of a child so far; 0 before any child
  };

  SourceRange parent_range() const {
    return frames_.empty() ? SourceRange{0, text_.size()} : frames_.back().range;
  }

  void note_child_end(std::size_t end) {
    if (!frames_.empty()) {
      Frame& parent = frames_.back();
      parent.range.end = std::max(parent.range.end, end);
      parent.children_end = std::max(parent.children_end, end);
    }
  }

  SourceRange block_range(cmark_node* node) const {
    const SourceRange parent = parent_range();
    std::size_t start = std::clamp(node_start(lines_, node), parent.start, text_.size());
    std::size_t end = trim_back(text_, start, std::max(node_end(lines_, node), start));
    return {start, end};
  }

  // An HTML block that ends at a line holding its end condition ("</pre>", "-->", ...) is
  // reported to end before that line: its range runs through the line its text ends with.
  SourceRange html_block_range(cmark_node* node, std::string_view literal) const {
    SourceRange range = block_range(node);
    std::string_view last = literal.substr(0, literal.find_last_not_of(" \t\r\n") + 1);
    last = last.substr(std::min(last.find_last_of("\r\n") + 1, last.size()));
    if (last.empty()) {
      return range;
    }
    const int reported_line = cmark_node_get_end_line(node);
    for (const int line_number : {reported_line, reported_line + 1}) {
      if (static_cast<std::size_t>(line_number) > lines_.line_count()) {
        break;
      }
      const std::size_t line_start = lines_.line_start(line_number);
      const std::size_t line_end = trim_back(text_, line_start, lines_.content_end(line_number));
      if (line_end > range.end && text_.substr(line_start, line_end - line_start).ends_with(last)) {
        range.end = line_end;
        break;
      }
    }
    return range;
  }

  SourceRange inline_range(cmark_node* node) const {
    if (cmark_node_get_start_line(node) == 0) {
      return {cursor_, cursor_};
    }
    const std::size_t start = std::clamp(
        inline_offset(cmark_node_get_start_line(node), cmark_node_get_start_column(node) - 1),
        cursor_, limit_);
    const std::size_t end =
        std::clamp(inline_offset(cmark_node_get_end_line(node), cmark_node_get_end_column(node)),
                   start, limit_);
    return {start, end};
  }

  // Where the text of the inline root's line that starts at or holds `at` begins, when known.
  std::optional<std::size_t> paragraph_text_start(std::size_t at) const {
    if (!paragraph_lines_ || at >= text_.size() ||
        (text_[at] == '\n' && at > 0 && text_[at - 1] == '\r')) {
      return std::nullopt;
    }
    return paragraph_lines_->text_start(lines_.line_of(at));
  }

  std::size_t inline_offset(int line, int column) const {
    if (paragraph_lines_) {
      if (const auto offset = paragraph_lines_->offset(line, column)) {
        return std::min(*offset, text_.size());
      }
    }
    return lines_.offset_running_on(line, column);
  }

  // Text and inline HTML usually stand verbatim in the source. The parser's columns drift on
  // continuation lines that had indentation stripped; when the reported place does not hold the
  // literal, look for it a short way ahead of the cursor (bounded, so huge paragraphs of
  // entity-decoded text stay linear).
  // Where the source from `at` ends if it reads as `literal`, a backslash escaping the
  // punctuation after it.
  std::optional<std::size_t> reads_as(std::size_t at, std::string_view literal) const {
    for (const char c : literal) {
      if (at + 1 < limit_ && text_[at] == '\\' && text_[at + 1] == c &&
          std::ispunct(static_cast<unsigned char>(c))) {
        ++at;
      }
      if (at >= limit_ || text_[at] != c) {
        return std::nullopt;
      }
      ++at;
    }
    return at;
  }

  SourceRange verbatim_range(cmark_node* node, std::string_view literal) const {
    const SourceRange reported = inline_range(node);
    if (literal.empty()) {
      return reported;
    }
    if (const auto end = reads_as(reported.start, literal)) {
      return {reported.start, *end};
    }
    constexpr std::size_t kWindow = 256;
    const std::size_t window_end = std::min(limit_, cursor_ + literal.size() + kWindow);
    const std::string_view window = text_.substr(cursor_, window_end - cursor_);
    const std::size_t found = window.find(literal);
    if (found == std::string_view::npos) {
      // Text that holds no line ending (escapes or entities read it otherwise than it stands)
      // ends on its line: the parser reports a backtick run that opens no span one byte long.
      if (literal.find_first_of("\r\n") == std::string_view::npos) {
        const std::size_t line_end =
            text_.substr(reported.start, reported.end - reported.start).find_first_of("\r\n");
        if (line_end != std::string_view::npos) {
          return {reported.start, reported.start + line_end};
        }
      }
      return reported;
    }
    return {cursor_ + found, cursor_ + found + literal.size()};
  }

  // The parser counts an autolink's columns from the start of its paragraph's text, not of its
  // line (nor past the paragraph's own column): read from the paragraph's first line, they run
  // on over its lines to the "<".
  SourceRange link_range(cmark_node* node) const {
    const SourceRange reported = inline_range(node);
    cmark_node* child = cmark_node_first_child(node);
    if (child == nullptr || cmark_node_get_type(child) != CMARK_NODE_TEXT) {
      return reported;
    }
    const std::string text = literal_of(child);
    const std::string url = string_or_empty(cmark_node_get_url(node));
    if (url != text && url != "mailto:" + text) {
      return reported;
    }
    const std::string autolink = "<" + text + ">";
    const std::size_t from_root =
        inline_offset(root_line_, root_column_ + cmark_node_get_start_column(node) - 1);
    for (const std::size_t at : {from_root, reported.start}) {
      if (at >= cursor_ && at <= limit_ && text_.compare(at, autolink.size(), autolink) == 0) {
        return {at, at + autolink.size()};
      }
    }
    return reported;
  }

  // The parser reports a code span by its content; widen it to the backticks around it.
  SourceRange backticks_around(SourceRange range) const {
    std::size_t start = range.start;
    if (start > cursor_ && text_[start - 1] == ' ') {
      --start;
    }
    std::size_t ticks = 0;
    while (start > cursor_ && text_[start - 1] == '`') {
      --start;
      ++ticks;
    }
    if (ticks == 0) {
      return range;
    }
    std::size_t end = range.end;
    if (end < limit_ && text_[end] == ' ') {
      ++end;
    }
    for (std::size_t n = 0; n < ticks && end < limit_ && text_[end] == '`'; ++n) {
      ++end;
    }
    return {start, end};
  }

  // The length of the backtick run that starts at `at` (0 when none does).
  std::size_t backtick_run(std::size_t at, std::size_t end) const {
    std::size_t n = 0;
    while (at + n < end && text_[at + n] == '`') {
      ++n;
    }
    return n;
  }

  // Whether `range` is one whole code span that the parser reads as `literal`: a run of
  // backticks, content, and a run of as many. Line endings in the content, and the container
  // marks and indentation after them, read as white space, which the comparison skips.
  bool holds_code_span(SourceRange range, std::string_view literal) const {
    // The runs are whole: no backtick right before (but an escaped one) or right after.
    const bool backtick_before = range.start > 0 && text_[range.start - 1] == '`' &&
                                 !(range.start > 1 && text_[range.start - 2] == '\\');
    if (range.end > limit_ || range.end < range.start + 2 || backtick_before ||
        (range.end < text_.size() && text_[range.end] == '`')) {
      return false;
    }
    const std::size_t ticks = backtick_run(range.start, range.end);
    if (ticks == 0 || range.end - range.start < 2 * ticks ||
        backtick_run(range.end - ticks, range.end) != ticks) {
      return false;
    }
    const std::string_view content =
        text_.substr(range.start + ticks, range.end - range.start - 2 * ticks);
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t l = 0;
    bool line_start = false;
    std::size_t marks = 0;           // quote marks passed on this line
    std::ptrdiff_t column = 0;       // columns into the line, tabs stopping at multiples of four
    std::ptrdiff_t indent_from = 0;  // where a quote mark's indentation is counted from
    const std::size_t content_start = range.start + ticks;
    for (std::size_t i = 0; i < content.size(); ++i) {
      const char c = content[i];
      if (c == '\n' || c == '\r') {
        marks = 0;
        column = 0;
        indent_from = 0;
        // Where the paragraph's line is known to begin, what comes before is its marks.
        const std::size_t next = content_start + i + 1;
        if (const auto start = paragraph_text_start(next); start && *start >= next) {
          i = std::min(*start, content_start + content.size()) - content_start - 1;
          line_start = false;
        } else {
          line_start = true;
        }
        continue;
      }
      if (is_blank(c)) {
        column = c == '\t' ? column + 4 - column % 4 : column + 1;
        continue;
      }
      while (l < literal.size() && is_blank(literal[l])) {
        ++l;
      }
      const bool matches = l < literal.size() && literal[l] == c;
      // A ">" that starts a line is a quote's mark when one of the quotes around can take it
      // there (three columns in at most, past the mark before and the space it takes), or when
      // the code does not hold it.
      if (line_start && c == '>' &&
          ((marks < quote_depth_ && column - indent_from <= 3) || !matches)) {
        ++marks;
        ++column;
        indent_from = column + 1;
        continue;
      }
      if (!matches) {
        return false;
      }
      line_start = false;
      ++l;
    }
    while (l < literal.size() && is_blank(literal[l])) {
      ++l;
    }
    return l == literal.size();
  }

  // The first backtick run at or after `from` that a run of exactly as many closes before `end`,
  // with its closing run: a code span as the parser pairs runs. An escaped backtick opens
  // nothing (nor is an escaped backslash an escape).
  std::optional<SourceRange> next_backtick_pair(std::size_t from, std::size_t end) const {
    std::size_t at = from;
    while (at < end) {
      if (text_[at] == '\\' && at + 1 < end &&
          std::ispunct(static_cast<unsigned char>(text_[at + 1]))) {
        at += 2;
        continue;
      }
      const std::size_t ticks = backtick_run(at, end);
      if (ticks == 0) {
        ++at;
        continue;
      }
      std::size_t close = at + ticks;
      while (close < end) {
        const std::size_t run = backtick_run(close, end);
        if (run == ticks) {
          return SourceRange{at, close + ticks};
        }
        close += run == 0 ? 1 : run;
      }
      at += ticks;
    }
    return std::nullopt;
  }

  // The code span the parser read as `literal`: the parser pairs backtick runs in order, so it
  // is the first pair after the block's previous code span or inline HTML. Reported columns
  // drift on continuation lines whose container marks or indentation differ from the first
  // line's (a lazy list or quote line, a ">" with no space after it), and can land on a later
  // span that reads alike. Where that first pair reads otherwise (backticks in a link's
  // destination), the reported place is taken when it holds such a span, and else the first
  // later pair that does (looked for a bounded way past the reported place).
  SourceRange code_span_range(cmark_node* node, std::string_view literal) const {
    const SourceRange reported = backticks_around(inline_range(node));
    constexpr std::size_t kWindow = 1024;
    const std::size_t end =
        std::min(limit_, std::max(reported.end, code_floor_) + literal.size() + kWindow);
    const std::optional<SourceRange> first = next_backtick_pair(code_floor_, end);
    if (first && holds_code_span(*first, literal)) {
      return *first;
    }
    if (!first || holds_code_span(reported, literal)) {
      return reported;
    }
    for (auto pair = next_backtick_pair(first->start + backtick_run(first->start, end), end); pair;
         pair = next_backtick_pair(pair->start + backtick_run(pair->start, end), end)) {
      if (holds_code_span(*pair, literal)) {
        return *pair;
      }
    }
    return reported;
  }

  // The inline elements around a leaf start no later than it: their own columns drift on
  // continuation lines as a code span's do.
  void take_in_start(std::size_t start) {
    for (auto frame = frames_.rbegin(); frame != frames_.rend() && frame->is_inline; ++frame) {
      if (frame->range.start > start) {
        frame->range.start = start;
        if (frame->start_event != kNoEvent) {
          events_[frame->start_event].range.start = start;
        }
      }
    }
  }

  // A break has no position of its own: it runs from the cursor through the next line ending.
  SourceRange break_range() const {
    std::size_t end = cursor_;
    while (end < limit_ && text_[end] != '\n' && text_[end] != '\r') {
      ++end;
    }
    if (end < limit_) {
      end += (text_[end] == '\r' && end + 1 < limit_ && text_[end + 1] == '\n') ? 2 : 1;
    }
    return {cursor_, end};
  }

  Event& push(EventKind kind, SourceRange range) {
    Event& event = events_.emplace_back();
    event.kind = kind;
    event.range = range;
    return event;
  }

  void leaf(EventKind kind, SourceRange range, std::string text = {}) {
    push(kind, range).text = std::move(text);
    note_child_end(range.end);
    if (in_inline_) {
      cursor_ = std::max(cursor_, range.end);
    }
  }

  void open(cmark_node* node, Tag tag, SourceRange range, bool inline_root, bool is_inline) {
    Frame frame;
    frame.node = node;
    frame.range = range;
    frame.inline_root = inline_root;
    frame.is_inline = is_inline;
    frame.start_event = events_.size();
    Event& event = push(EventKind::Start, range);
    event.tag = std::move(tag);
    push_frame(frame);
    after_open(frame);
  }

  // A container that produces no events of its own (a paragraph in a tight list item).
  void open_silent(cmark_node* node, SourceRange range, bool inline_root) {
    Frame frame;
    frame.node = node;
    frame.range = range;
    frame.inline_root = inline_root;
    push_frame(frame);
    after_open(frame);
  }

  void push_frame(const Frame& frame) {
    if (cmark_node_get_type(frame.node) == CMARK_NODE_BLOCK_QUOTE) {
      ++quotes_open_;
    }
    frames_.push_back(frame);
  }

  void after_open(const Frame& frame) {
    if (frame.inline_root) {
      in_inline_ = true;
      paragraph_lines_ = detail::ParagraphLines::of(text_, lines_, frame.node, container_starts_);
      root_line_ = cmark_node_get_start_line(frame.node);
      root_column_ = cmark_node_get_start_column(frame.node) - 1;
      quote_depth_ = quotes_open_;
      cursor_ = frame.range.start;
      code_floor_ = frame.range.start;
      limit_ = frame.range.end;
    } else if (frame.is_inline) {
      cursor_ = frame.range.start;
    }
  }

  // Closes `node`, and any frame left open above it by a node that turned out to be a leaf.
  void exit(cmark_node* node) {
    const auto open_frame = std::find_if(frames_.rbegin(), frames_.rend(),
                                         [node](const Frame& f) { return f.node == node; });
    if (open_frame == frames_.rend()) {
      return;
    }
    while (frames_.back().node != node) {
      close_top();
    }
    close_top();
  }

  void close_top() {
    Frame frame = frames_.back();
    frames_.pop_back();
    if (cmark_node_get_type(frame.node) == CMARK_NODE_BLOCK_QUOTE) {
      --quotes_open_;
    }
    // The parser lets containers run on over the blank (or ">"-only) lines after their content.
    if (frame.ends_with_children && frame.children_end > frame.range.start) {
      frame.range.end = frame.children_end;
    }
    trim_unused_closer(frame);
    if (frame.start_event != kNoEvent) {
      events_[frame.start_event].range = frame.range;
      Event& end = push(EventKind::End, frame.range);
      end.tag = events_[frame.start_event].tag;
    }
    if (frame.inline_root) {
      in_inline_ = false;
    } else if (frame.is_inline) {
      cursor_ = std::max(cursor_, frame.range.end);
    }
    note_child_end(frame.range.end);
  }

  // Emphasis closed by part of a longer delimiter run ("*a**") is reported to end after the
  // whole run; it ends after the delimiters it took, right after its content.
  void trim_unused_closer(Frame& frame) const {
    const cmark_node_type type = cmark_node_get_type(frame.node);
    const std::size_t taken = type == CMARK_NODE_EMPH ? 1 : type == CMARK_NODE_STRONG ? 2 : 0;
    const std::size_t closer = frame.children_end;
    if (taken == 0 || closer <= frame.range.start || frame.range.end <= closer + taken) {
      return;
    }
    const char delimiter = text_[frame.range.start];
    for (std::size_t at = closer; at < closer + taken; ++at) {
      if (text_[at] != delimiter) {
        return;
      }
    }
    frame.range.end = closer + taken;
  }

  bool in_tight_item(cmark_node* paragraph) const {
    cmark_node* item = cmark_node_parent(paragraph);
    if (item == nullptr || cmark_node_get_type(item) != CMARK_NODE_ITEM) {
      return false;
    }
    cmark_node* list = cmark_node_parent(item);
    return list != nullptr && cmark_node_get_type(list) == CMARK_NODE_LIST &&
           cmark_node_get_list_tight(list) != 0;
  }

  SourceRange heading_range(cmark_node* node) const {
    SourceRange range = block_range(node);
    if (atx_marker_length(text_, range.start) > 0) {
      // The parser stops at the heading's text; the line (block and closing run) is the heading.
      const std::size_t line_end = lines_.content_end(cmark_node_get_start_line(node));
      range.end = std::max(range.end, trim_back(text_, range.start, line_end));
    }
    return range;
  }

  const HeadingBlock* block_for(cmark_node* node) {
    const int line = cmark_node_get_start_line(node);
    while (next_heading_block_ < heading_blocks_.size() &&
           heading_blocks_[next_heading_block_].line < line) {
      ++next_heading_block_;
    }
    if (next_heading_block_ < heading_blocks_.size() &&
        heading_blocks_[next_heading_block_].line == line) {
      return &heading_blocks_[next_heading_block_++];
    }
    return nullptr;
  }

  SourceRange task_marker_range(const SourceRange& item) const {
    std::size_t pos = item.start;
    const auto marker_char = [](char c) {
      return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '*' || c == '.' || c == ')';
    };
    while (pos < item.end && marker_char(text_[pos])) {
      ++pos;
    }
    while (pos < item.end && (text_[pos] == ' ' || text_[pos] == '\t')) {
      ++pos;
    }
    if (pos + 3 <= item.end && text_[pos] == '[' && text_[pos + 2] == ']') {
      return {pos, pos + 3};
    }
    return {item.start, item.start};
  }

  void enter(cmark_node* node) {
    const cmark_node_type type = cmark_node_get_type(node);
    Tag tag;
    switch (type) {
      case CMARK_NODE_PARAGRAPH: {
        const SourceRange range = block_range(node);
        if (in_tight_item(node)) {
          open_silent(node, range, true);
        } else {
          tag.kind = TagKind::Paragraph;
          open(node, std::move(tag), range, true, false);
        }
        return;
      }
      case CMARK_NODE_HEADING:
        tag.kind = TagKind::Heading;
        tag.level = cmark_node_get_heading_level(node);
        {
          const HeadingBlock* block = block_for(node);
          if (block != nullptr && block->attributes != HeadingAttributes{}) {
            tag.detail = make_detail([&](TagDetail& d) { d.heading = block->attributes; });
          }
          open(node, std::move(tag), heading_range(node), true, false);
          if (block != nullptr) {
            // The heading's inline content ends before its attribute block.
            limit_ =
                std::clamp(trim_back(text_, block->content_start, block->open), cursor_, limit_);
          }
          return;
        }
      case CMARK_NODE_BLOCK_QUOTE:
        tag.kind = TagKind::BlockQuote;
        open(node, std::move(tag), block_range(node), false, false);
        frames_.back().ends_with_children = true;
        return;
      case CMARK_NODE_LIST:
        tag.kind = TagKind::List;
        if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
          tag.start = static_cast<std::uint64_t>(std::max(0, cmark_node_get_list_start(node)));
        }
        tag.tight = cmark_node_get_list_tight(node) != 0;
        open(node, std::move(tag), block_range(node), false, false);
        frames_.back().ends_with_children = true;
        return;
      case CMARK_NODE_ITEM: {
        tag.kind = TagKind::Item;
        const SourceRange range = block_range(node);
        open(node, std::move(tag), range, false, false);
        frames_.back().ends_with_children = true;
        const Extensions& ext = extensions();
        if (ext.tasklist != nullptr && cmark_node_get_syntax_extension(node) == ext.tasklist) {
          push(EventKind::TaskListMarker, task_marker_range(range)).checked =
              cmark_gfm_extensions_get_tasklist_item_checked(node);
        }
        return;
      }
      case CMARK_NODE_CODE_BLOCK:
        code_block(node);
        return;
      case CMARK_NODE_HTML_BLOCK: {
        std::string literal = literal_of(node);
        const SourceRange range = html_block_range(node, literal);
        leaf(EventKind::Html, range, std::move(literal));
        return;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        leaf(EventKind::Rule, block_range(node));
        return;
      case CMARK_NODE_TEXT: {
        std::string literal = literal_of(node);
        if (!literal.empty()) {
          const SourceRange range = verbatim_range(node, literal);
          leaf(EventKind::Text, range, std::move(literal));
        }
        return;
      }
      case CMARK_NODE_SOFTBREAK:
        leaf(EventKind::SoftBreak, break_range());
        return;
      case CMARK_NODE_LINEBREAK:
        leaf(EventKind::HardBreak, break_range());
        return;
      case CMARK_NODE_CODE: {
        std::string literal = literal_of(node);
        const SourceRange range = code_span_range(node, literal);
        code_floor_ = std::max(code_floor_, range.end);
        take_in_start(range.start);
        leaf(EventKind::Code, range, std::move(literal));
      }
        return;
      case CMARK_NODE_HTML_INLINE: {
        std::string literal = literal_of(node);
        const SourceRange range = verbatim_range(node, literal);
        code_floor_ = std::max(code_floor_, range.end);  // backticks in a tag open no code
        leaf(EventKind::InlineHtml, range, std::move(literal));
        return;
      }
      case CMARK_NODE_EMPH:
        tag.kind = TagKind::Emphasis;
        open(node, std::move(tag), inline_range(node), false, true);
        return;
      case CMARK_NODE_STRONG:
        tag.kind = TagKind::Strong;
        open(node, std::move(tag), inline_range(node), false, true);
        return;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        tag.kind = type == CMARK_NODE_LINK ? TagKind::Link : TagKind::Image;
        tag.detail = make_detail([&](TagDetail& d) {
          d.url = string_or_empty(cmark_node_get_url(node));
          d.title = string_or_empty(cmark_node_get_title(node));
        });
        open(node, std::move(tag), type == CMARK_NODE_LINK ? link_range(node) : inline_range(node),
             false, true);
        return;
      default:
        break;
    }
    if (type == CMARK_NODE_TABLE) {
      tag.kind = TagKind::Table;
      const std::uint16_t columns = cmark_gfm_extensions_get_table_columns(node);
      const std::uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
      TagDetail detail;
      for (std::uint16_t i = 0; i < columns; ++i) {
        detail.alignments.push_back(alignments != nullptr ? alignment_of(alignments[i])
                                                          : Alignment::None);
      }
      tag.detail = std::make_shared<const TagDetail>(std::move(detail));
      open(node, std::move(tag), block_range(node), false, false);
    } else if (type == CMARK_NODE_TABLE_ROW) {
      tag.kind = cmark_gfm_extensions_get_table_row_is_header(node) != 0 ? TagKind::TableHead
                                                                         : TagKind::TableRow;
      open(node, std::move(tag), block_range(node), false, false);
    } else if (type == CMARK_NODE_TABLE_CELL) {
      tag.kind = TagKind::TableCell;
      open(node, std::move(tag), block_range(node), true, false);
    } else if (type == CMARK_NODE_STRIKETHROUGH) {
      tag.kind = TagKind::Strikethrough;
      open(node, std::move(tag), inline_range(node), false, true);
    } else {
      // A node kind we do not map (none is enabled today): keep its children, add no events.
      open_silent(node, block_range(node), false);
    }
  }

  void code_block(cmark_node* node) {
    Tag tag;
    tag.kind = TagKind::CodeBlock;
    int fence_length = 0;
    int fence_offset = 0;
    char fence_char = 0;
    const bool fenced = cmark_node_get_fenced(node, &fence_length, &fence_offset, &fence_char) != 0;
    tag.fenced = fenced;
    if (std::string info = string_or_empty(cmark_node_get_fence_info(node)); !info.empty()) {
      tag.detail = make_detail([&](TagDetail& d) { d.info = std::move(info); });
    }
    const SourceRange range = fenced ? fenced_block_range(node) : block_range(node);
    open(node, std::move(tag), range, false, false);
    std::string literal = literal_of(node);
    if (!literal.empty()) {
      const SourceRange content =
          fenced ? fenced_content_range(range, fence_char, fence_length) : range;
      leaf(EventKind::Text, content, std::move(literal));
    }
    exit(node);
  }

  // A fence that its quote or list item leaves open is reported to end on the line that ended
  // the container, which is the next block's first line; the block ends on the line before it.
  SourceRange fenced_block_range(cmark_node* node) const {
    SourceRange range = block_range(node);
    cmark_node* after = node;
    while (after != nullptr && cmark_node_next(after) == nullptr) {
      after = cmark_node_parent(after);
    }
    if (after == nullptr) {
      return range;
    }
    const int next_line = cmark_node_get_start_line(cmark_node_next(after));
    if (next_line > cmark_node_get_start_line(node) && next_line <= cmark_node_get_end_line(node)) {
      range.end =
          trim_back(text_, range.start, std::max(range.start, lines_.content_end(next_line - 1)));
    }
    return range;
  }

  // Content lines of a fenced code block: the lines between its fences.
  SourceRange fenced_content_range(SourceRange block, char fence_char, int fence_length) const {
    const int first_line = lines_.line_of(block.start);
    const std::size_t start = std::min(lines_.line_start(first_line + 1), block.end);
    if (start >= block.end) {
      return {block.end, block.end};
    }
    // The last line closes the block when it is a long enough run of the fence character.
    const std::size_t last_start =
        std::max(lines_.line_start(lines_.line_of(block.end - 1)), start);
    const std::string_view last = text_.substr(last_start, block.end - last_start);
    const std::size_t run_start = last.find_first_not_of(" \t>");
    const char fence = fence_char != 0 ? fence_char : text_[block.start];
    if (run_start != std::string_view::npos &&
        last.size() - run_start >= static_cast<std::size_t>(std::max(fence_length, 3)) &&
        last.find_first_not_of(fence, run_start) == std::string_view::npos) {
      return {start, last_start};
    }
    return {start, block.end};
  }

  std::string_view text_;
  const LineTable& lines_;
  const std::vector<HeadingBlock>& heading_blocks_;
  std::size_t next_heading_block_ = 0;
  std::vector<Event> events_;
  std::vector<Frame> frames_;
  bool in_inline_ = false;
  std::size_t cursor_ = 0;
  std::size_t limit_ = 0;
  // The end of the inline root's last code span or inline HTML, or its start.
  std::size_t code_floor_ = 0;
  // Where the inline root's lines begin, when it has more than one.
  std::optional<detail::ParagraphLines> paragraph_lines_;
  std::size_t quote_depth_ = 0;  // the quotes around the inline root
  std::size_t quotes_open_ = 0;  // the quotes among the open frames
  // What the containers' first lines tell, read once for the whole parse.
  detail::ContainerStarts container_starts_;
  int root_line_ = 0;    // the inline root's first line
  int root_column_ = 0;  // and the 0-based column its text begins at there
};

}  // namespace

// What the parser's tree takes per byte of text, about, for prose with light markup.
constexpr std::size_t kArenaBytesPerTextByte = 20;

std::vector<Event> parse(std::string_view markdown) {
  if (markdown.size() >= static_cast<std::size_t>(INT32_MAX)) {
    return {};
  }
  const LineTable lines(markdown);
  // Every tree below is allocated from the arena and released with it, not node by node.
  const detail::ParseArena arena(markdown.size() * kArenaBytesPerTextByte);
  cmark_node* document = parse_document(markdown);
  const std::vector<HeadingBlock> blocks = collect_heading_blocks(markdown, lines, document);
  const bool cut_all = std::all_of(blocks.begin(), blocks.end(), [&](const HeadingBlock& block) {
    return can_cut_in_place(markdown, block);
  });
  if (cut_all) {
    for (const HeadingBlock& block : blocks) {
      cut_in_place(block);
    }
  } else {
    // Blank the blocks out (same length) and parse again, so they never reach heading text.
    std::string blanked(markdown);
    for (const HeadingBlock& block : blocks) {
      std::fill(blanked.begin() + static_cast<std::ptrdiff_t>(block.open),
                blanked.begin() + static_cast<std::ptrdiff_t>(block.end), ' ');
    }
    document = parse_document(blanked);
  }
  EventBuilder builder(markdown, lines, blocks);
  return builder.build(document);
}

}  // namespace tessarine::markdown
