/*
 * Builds a pass's output from left to right while translating the code ranges of its input into
 * output offsets. Copying and skipping move one cursor forward, and each hands the range
 * boundaries it passes to advance before the output grows; finishing copies the rest and packs
 * text and map together. The regex walk supplies matches in text order from the prose gaps between
 * code ranges, which is the order the cursor needs.
 */
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

using infrastructure::Regex;
using infrastructure::RegexMatch;
using markdown::SourceRange;

TextRewriter::TextRewriter(std::string_view input, const CodeMap& code)
    : input_(input), ranges_(code.ranges()), spans_(code.spans()) {
  mapped_.reserve(ranges_.size());
}

// Example: with the cursor at 8 and 5 bytes of output, copying to 20 over a range [10, 14) maps
// its start to 5 + (10 - 8) = 7 and its end to 11. Skipping the same stretch maps both to 5, which
// leaves an empty range.
void TextRewriter::advance(std::size_t input_end, bool copied) {
  const std::size_t out_start = out_.size();
  while (boundary_ < ranges_.size() * 2) {
    const SourceRange& range = ranges_[boundary_ / 2];
    const bool is_start = boundary_ % 2 == 0;
    const std::size_t position = is_start ? range.start : range.end;
    // A start at `input_end` belongs to what comes next (text appended there goes before
    // it); an end at `input_end` belongs to this piece.
    if (is_start ? position >= input_end : position > input_end) {
      break;
    }
    const std::size_t mapped = copied ? out_start + (position - cursor_) : out_start;
    if (is_start) {
      mapped_.push_back({mapped, mapped});
    } else {
      mapped_.back().end = mapped;
    }
    ++boundary_;
  }
}

void TextRewriter::copy_to(std::size_t input_end) {
  if (input_end <= cursor_) {
    return;
  }
  advance(input_end, true);
  out_.append(input_.substr(cursor_, input_end - cursor_));
  cursor_ = input_end;
}

void TextRewriter::skip_to(std::size_t input_end) {
  if (input_end <= cursor_) {
    return;
  }
  advance(input_end, false);
  cursor_ = input_end;
}

BookText TextRewriter::finish() {
  copy_to(input_.size());
  // A range the pass dropped whole is gone, and its kind with it.
  std::vector<bool> spans;
  std::vector<SourceRange> kept;
  kept.reserve(mapped_.size());
  // Every range gets its entry in mapped_ in order, so index i also finds its kind in spans_.
  for (std::size_t i = 0; i < mapped_.size(); ++i) {
    if (mapped_[i].end > mapped_[i].start) {
      kept.push_back(mapped_[i]);
      if (!spans_.empty()) {
        spans.push_back(spans_[i]);
      }
    }
  }
  return BookText{std::move(out_), CodeMap(std::move(kept), std::move(spans))};
}

infrastructure::Result<void> for_each_match_outside_code(
    const Regex& pattern, std::string_view text, const CodeMap& code,
    const std::function<bool(const RegexMatch&)>& visit) {
  if (code.empty()) {
    return pattern.try_for_each(text, visit);
  }
  // Each stretch of prose between two pieces of code is searched on its own.
  bool stopped = false;
  auto visit_until_stopped = [&](const RegexMatch& match) {
    // Kept outside the lambda because a stop inside one gap must also end the loop over the gaps
    // that follow.
    stopped = !visit(match);
    return !stopped;
  };
  std::size_t from = 0;
  for (const SourceRange& range : code.ranges()) {
    if (auto walked = pattern.try_for_each_between(text, from, range.start, visit_until_stopped);
        !walked || stopped) {
      return walked;
    }
    from = range.end;
  }
  return pattern.try_for_each_between(text, from, text.size(), visit_until_stopped);
}

infrastructure::Result<BookText> replace_outside_code(
    const Regex& pattern, const BookText& text,
    const std::function<std::string(const RegexMatch&)>& replacement) {
  TextRewriter rewriter(text.markdown, text.code);
  rewriter.reserve(text.markdown.size());
  auto walked =
      for_each_match_outside_code(pattern, text.markdown, text.code, [&](const RegexMatch& match) {
        rewriter.copy_to(match.start());
        rewriter.append(replacement(match));
        // Code that starts right at the match's end stays unmapped here, so its new start falls
        // after the replacement.
        rewriter.skip_to(match.end());
        return true;
      });
  if (!walked) {
    return infrastructure::fail(std::move(walked.error()));
  }
  return rewriter.finish();
}

}  // namespace tessarine::pdf
