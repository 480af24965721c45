#include "pdf/markdown/code_map.hpp"

#include <algorithm>

#include "document/markdown/parser.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf {

using markdown::EventKind;
using markdown::SourceRange;
using markdown::TagKind;

namespace {

// An indented block that holds one display formula alone: the OCR indents such formulas, and a
// book shows them as formulas, not as their TeX.
bool is_display_formula_alone(std::string_view literal) {
  const std::string_view formula = infrastructure::trim(literal);
  return formula.size() >= 4 && formula.starts_with("$$") && formula.ends_with("$$") &&
         formula.substr(2, formula.size() - 4).find("$$") == std::string_view::npos;
}

}  // namespace

bool is_html_code_block(std::string_view html) {
  html.remove_prefix(std::min(html.find_first_not_of(' '), html.size()));
  // A block that starts with one of these tags runs, as CommonMark reads it, to the line that
  // ends the element, blank lines included, and its text is shown as written.
  for (const std::string_view tag : {"pre", "script", "style", "textarea"}) {
    if (html.size() <= tag.size() || html[0] != '<' ||
        infrastructure::ascii_lower(html.substr(1, tag.size())) != tag) {
      continue;
    }
    const std::size_t after = 1 + tag.size();
    if (after == html.size() || html[after] == '>' || html[after] == ' ' || html[after] == '\t' ||
        html[after] == '\n' || html[after] == '\r') {
      return true;
    }
  }
  return false;
}

bool mentions_html_code_block(std::string_view markdown) {
  for (std::size_t at = markdown.find('<'); at != std::string_view::npos;
       at = markdown.find('<', at + 1)) {
    if (is_html_code_block(markdown.substr(at, 10))) {  // "<textarea" and what follows it
      return true;
    }
  }
  return false;
}

CodeMap::CodeMap(std::vector<SourceRange> ranges, std::vector<bool> spans)
    : ranges_(std::move(ranges)), spans_(std::move(spans)) {
  if (std::ranges::none_of(spans_, [](bool span) { return span; })) {
    spans_.clear();  // blocks only: the same map as one made without kinds
  }
}

CodeMap CodeMap::of_events(std::span<const markdown::Event> events) {
  struct Piece {
    SourceRange range;
    bool span = false;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const markdown::Event& event = events[i];
    if (event.range.end <= event.range.start) {
      continue;
    }
    const bool code_block = event.kind == EventKind::Start && event.tag.kind == TagKind::CodeBlock;
    if (code_block && !event.tag.fenced && i + 1 < events.size() &&
        events[i + 1].kind == EventKind::Text && is_display_formula_alone(events[i + 1].text)) {
      continue;
    }
    if (code_block || event.kind == EventKind::Code ||
        (event.kind == EventKind::Html && is_html_code_block(event.text))) {
      pieces.push_back({event.range, event.kind == EventKind::Code});
    }
  }
  // Events come in document order and code holds no other code, so the ranges are sorted;
  // guard against inline offsets that the parser only gives on a best-effort basis. Pieces that
  // overlap are one, a span only when all of them are.
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.range.start < b.range.start; });
  std::vector<SourceRange> merged;
  std::vector<bool> spans;
  for (const Piece& piece : pieces) {
    if (!merged.empty() && piece.range.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, piece.range.end);
      spans.back() = spans.back() && piece.span;
    } else {
      merged.push_back(piece.range);
      spans.push_back(piece.span);
    }
  }
  return CodeMap(std::move(merged), std::move(spans));
}

bool CodeMap::is_span(const SourceRange& range) const {
  if (spans_.empty()) {
    return false;
  }
  const auto found = std::lower_bound(
      ranges_.begin(), ranges_.end(), range.start,
      [](const SourceRange& r, std::size_t position) { return r.start < position; });
  return found != ranges_.end() && *found == range &&
         spans_[static_cast<std::size_t>(found - ranges_.begin())];
}

namespace {

// Code needs a backtick, a tilde, an indentation of four columns, or an HTML code block's tag:
// a text with none of them is not parsed.
bool may_hold_code(std::string_view markdown) {
  return markdown.find_first_of("`~\t") != std::string_view::npos ||
         markdown.find("    ") != std::string_view::npos || mentions_html_code_block(markdown);
}

}  // namespace

CodeMap CodeMap::find(std::string_view markdown) {
  if (!may_hold_code(markdown)) {
    return {};
  }
  return of_events(markdown::parse(markdown));
}

std::optional<SourceRange> CodeMap::overlapping(std::size_t start, std::size_t end) const {
  // The first range that ends after `start`; it overlaps when it begins before `end`.
  auto range =
      std::upper_bound(ranges_.begin(), ranges_.end(), start,
                       [](std::size_t position, const SourceRange& r) { return position < r.end; });
  if (range == ranges_.end()) {
    return std::nullopt;
  }
  const bool overlaps = end > start ? range->start < end : range->start < start;
  if (!overlaps) {
    return std::nullopt;
  }
  return *range;
}

}  // namespace tessarine::pdf
