#include "pdf/markdown/code_map.hpp"

#include <algorithm>

#include "document/markdown/parser.hpp"

namespace tessarine::pdf {

using markdown::EventKind;
using markdown::SourceRange;
using markdown::TagKind;

CodeMap CodeMap::of_events(std::span<const markdown::Event> events) {
  std::vector<SourceRange> ranges;
  for (const markdown::Event& event : events) {
    const bool code_block = event.kind == EventKind::Start && event.tag.kind == TagKind::CodeBlock;
    if ((code_block || event.kind == EventKind::Code) && event.range.end > event.range.start) {
      ranges.push_back(event.range);
    }
  }
  // Events come in document order and code holds no other code, so the ranges are sorted;
  // guard against inline offsets that the parser only gives on a best-effort basis.
  std::sort(ranges.begin(), ranges.end(),
            [](const SourceRange& a, const SourceRange& b) { return a.start < b.start; });
  std::vector<SourceRange> merged;
  for (const SourceRange& range : ranges) {
    if (!merged.empty() && range.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return CodeMap(std::move(merged));
}

CodeMap CodeMap::find(std::string_view markdown) {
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
