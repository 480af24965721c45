// Where the code of a Markdown text lies: fenced and indented code blocks (fences included),
// code spans (backticks included) and the HTML blocks whose text HTML shows as written or never
// shows (pre, script, style, textarea), as CommonMark reads the text. An indented block that
// holds nothing but one display formula is a formula, not code.
//
// The book is the text the OCR read: the text passes over the book's Markdown (headings,
// formula delimiters, equation numbers, formula extraction) leave code as it is. The code is
// found once, from the parse the numbered-paragraph pass already makes, and the passes carry
// the map along as they rewrite the text around it (text_rewriter.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"
#include "infrastructure/error.hpp"

namespace tessarine::pdf {

class CodeMap {
 public:
  CodeMap() = default;
  // Ranges must be sorted, non-empty and must not overlap. Without `spans` every range counts as
  // a block; with it, `spans[i]` tells whether range i is a code span (a piece of a line's text)
  // rather than a block.
  explicit CodeMap(std::vector<markdown::SourceRange> ranges) : ranges_(std::move(ranges)) {}
  CodeMap(std::vector<markdown::SourceRange> ranges, std::vector<bool> spans);

  static CodeMap of_events(std::span<const markdown::Event> events);
  // Parses the text; for callers that have no parse at hand.
  static CodeMap find(std::string_view markdown);

  const std::vector<markdown::SourceRange>& ranges() const { return ranges_; }
  // Parallel to ranges(): whether each is a code span; empty when every range is a block.
  const std::vector<bool>& spans() const { return spans_; }
  bool empty() const { return ranges_.empty(); }

  // The first code range sharing a byte with [start, end); an empty span counts when it lies
  // strictly inside a range.
  std::optional<markdown::SourceRange> overlapping(std::size_t start, std::size_t end) const;
  bool contains(std::size_t position) const {
    return overlapping(position, position + 1).has_value();
  }
  // Whether `range`, one of the map's ranges, is a code span rather than a block.
  bool is_span(const markdown::SourceRange& range) const;

  bool operator==(const CodeMap&) const = default;

 private:
  std::vector<markdown::SourceRange> ranges_;
  std::vector<bool> spans_;
};

// Whether a raw HTML block (its text from its first "<") is one of the HTML code blocks above.
bool is_html_code_block(std::string_view html);
// Whether such a block's start tag stands anywhere in the text (a cheap look before a parse).
bool mentions_html_code_block(std::string_view markdown);

// A stage of the book's Markdown and the code in it.
struct BookText {
  std::string markdown;
  CodeMap code;

  // For the text forms of the passes, which have no parse at hand.
  static BookText with_code_found(std::string_view markdown) {
    return {std::string(markdown), CodeMap::find(markdown)};
  }
};

// The text of a pass's result, for the text forms of the passes.
inline infrastructure::Result<std::string> markdown_of(infrastructure::Result<BookText> result) {
  if (!result) {
    return infrastructure::fail(std::move(result.error()));
  }
  return std::move(result->markdown);
}

}  // namespace tessarine::pdf
