// The Markdown event stream: start, end and leaf events with their source byte ranges.
//
// Events are plain values (owned strings, no pointers into the parser), so a vector of them can
// be copied, sliced, moved between threads and rendered later (html_renderer.hpp).
//
// Invariants of every event produced by markdown::parse(text):
//   0 <= range.start <= range.end <= text.size()
//   a Start event and its matching End event carry the same Tag and the same range;
//   the range of a child lies inside the range of its parent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::markdown {

// Half-open byte range [start, end) into the parsed UTF-8 text.
struct SourceRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const SourceRange&) const = default;
};

enum class TagKind : std::uint8_t {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  List,
  Item,
  Table,
  TableHead,  // holds the header cells directly (no TableRow inside)
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

enum class Alignment : std::uint8_t { None, Left, Center, Right };

// What a heading's trailing `{...}` block sets. Empty when the heading has no block.
struct HeadingAttributes {
  std::string id;                                               // from `#id` (the last one wins)
  std::vector<std::string> classes;                             // from `.class`, in written order
  std::vector<std::pair<std::string, std::string>> attributes;  // `key=value`, in order

  bool operator==(const HeadingAttributes&) const = default;
};

// The rarer, larger data of a tag, shared (immutable) between its Start and End events and any
// copies, so events stay small: a book has hundreds of thousands of them.
struct TagDetail {
  HeadingAttributes heading;          // Heading
  std::string info;                   // CodeBlock: the info string of a fenced block
  std::vector<Alignment> alignments;  // Table: one per column
  std::string url;    // Link, Image: destination as written (escapes and entities resolved)
  std::string title;  // Link, Image

  bool operator==(const TagDetail&) const = default;
};

// A container element. Only the fields of its kind are meaningful; the others stay empty.
struct Tag {
  TagKind kind = TagKind::Paragraph;
  bool fenced = false;                      // CodeBlock
  bool tight = false;                       // List
  int level = 0;                            // Heading: 1 to 6
  std::optional<std::uint64_t> start;       // List: first number of an ordered list; none: bullet
  std::shared_ptr<const TagDetail> detail;  // null when every detail field is empty

  const HeadingAttributes& heading() const { return get().heading; }
  const std::string& info() const { return get().info; }
  const std::vector<Alignment>& alignments() const { return get().alignments; }
  const std::string& url() const { return get().url; }
  const std::string& title() const { return get().title; }

  bool operator==(const Tag& other) const {
    return kind == other.kind && level == other.level && fenced == other.fenced &&
           tight == other.tight && start == other.start && get() == other.get();
  }

 private:
  const TagDetail& get() const {
    static const TagDetail empty;
    return detail ? *detail : empty;
  }
};

enum class EventKind : std::uint8_t {
  Start,           // opens `tag`
  End,             // closes `tag`
  Text,            // `text`: literal text (entities decoded, escapes removed); code block content
  Code,            // `text`: content of an inline code span
  Html,            // `text`: a raw HTML block, verbatim
  InlineHtml,      // `text`: one inline HTML tag or comment, verbatim
  SoftBreak,       // a line ending inside a paragraph
  HardBreak,       // a line ending written as two spaces or a backslash
  Rule,            // a thematic break
  TaskListMarker,  // `checked`: the `[ ]` / `[x]` of a task-list item (first event inside it)
};

// Members ordered so that no padding sits between them: a book has hundreds of thousands.
struct Event {
  EventKind kind = EventKind::Text;
  bool checked = false;  // TaskListMarker
  Tag tag;               // Start and End only
  std::string text;      // Text, Code, Html, InlineHtml
  SourceRange range;

  bool operator==(const Event&) const = default;
};

}  // namespace tessarine::markdown
