/*
 * Four pattern passes over the same text collect formulas into a map keyed by start offset, where
 * a formula found by an earlier pass keeps its place. The map is then read in text order and
 * formulas with only white space between them are joined into groups. A group that holds a number
 * is written anew, with its numbers gathered below it; all other text is copied through.
 */
#include "pdf/markdown/numbered_formulas.hpp"

#include <iterator>
#include <map>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"
#include "pdf/markdown/equation_number.hpp"
#include "pdf/markdown/text_rewriter.hpp"

namespace tessarine::pdf {

namespace {

using infrastructure::Regex;
using infrastructure::RegexMatch;
using infrastructure::trim;

// The end is that of the whole match, number included, so that replacing the span also removes the
// printed "(n)".
struct Span {
  std::size_t end;
  MarkdownSegment segment;
};

using SegmentMap = std::map<std::size_t, Span>;

// Spans never overlap, so only the last recorded span starting before `end` can overlap.
bool overlaps_recorded(const SegmentMap& segments, std::size_t start, std::size_t end) {
  // Ranges are half-open: with 10 to 20 recorded, a match from 20 to 25 is free, while one from 19
  // to 25 overlaps.
  auto after = segments.lower_bound(end);
  return after != segments.begin() && std::prev(after)->second.end > start;
}

// Adds the matches of one pass that touch no span already recorded. With `numbered` set, the
// pattern must have the number as its group 2.
infrastructure::Result<void> record_matches(SegmentMap& segments, const Regex& pattern,
                                            const BookText& text, bool numbered, bool is_display) {
  // Each pass looks at the unchanged text; only the overlap test relates the passes.
  std::vector<RegexMatch> matches;
  auto walked =
      for_each_match_outside_code(pattern, text.markdown, text.code, [&](const RegexMatch& match) {
        matches.push_back(match);
        return true;
      });
  if (!walked) {
    return infrastructure::fail(std::move(walked.error()));
  }
  for (const auto& match : matches) {
    if (overlaps_recorded(segments, match.start(), match.end())) {
      continue;
    }
    // Group 1 of an inline pattern can begin and end with line feeds, since its \s* crosses lines;
    // trimming keeps them out of the rewritten group.
    MarkdownSegment segment{std::string(trim(*match.group(1))), std::nullopt, is_display};
    if (numbered) {
      segment.number = std::string(*match.group(2));
    }
    segments.insert_or_assign(match.start(), Span{match.end(), std::move(segment)});
  }
  return {};
}

// A display formula is copied as it stands, while each formula of an inline line becomes a display
// block of its own: "$a$ $b$" is written as "$$ a $$", a blank line and "$$ b $$".
infrastructure::Result<void> write_segment(std::string& out, const MarkdownSegment& segment) {
  if (segment.is_display) {
    out += segment.latex;
    return {};
  }
  static const Regex one_inline(R"(\$([^\$\n]+?)\$)");
  bool first = true;
  return one_inline.try_for_each(segment.latex, [&](const RegexMatch& match) {
    if (!first) {
      out += "\n\n";
    }
    first = false;
    out += "$$ ";
    out += trim(*match.group(1));
    out += " $$";
    return true;
  });
}

}  // namespace

infrastructure::Result<std::string> restructure_numbered_formulas(std::string_view markdown) {
  // Text without a dollar sign is returned before any search for code.
  if (markdown.find('$') == std::string_view::npos) {
    return std::string(markdown);
  }
  return markdown_of(restructure_numbered_formulas(BookText::with_code_found(markdown)));
}

infrastructure::Result<BookText> restructure_numbered_formulas(const BookText& text) {
  const std::string_view markdown = text.markdown;
  // A number is one only when nothing but white space follows it on its line: the "(1)" that
  // opens the paragraph after a formula is that paragraph's own.
  static const Regex numbered_display(
      fmt::format(R"((?s)(\$\$.*?\$\$)\s*\(({})\)[^\S\n]*(?m:$))", kEquationNumberPattern));
  static const Regex display(R"((?s)(\$\$.*?\$\$))");
  // The line may hold nothing but inline formulas and the number, so a formula within a sentence
  // is not taken: "$a$ $b$ (4)" is one segment with the number 4.
  static const Regex numbered_inline_line(
      fmt::format(R"((?m)(^\s*(?:\$[^\$\n]+?\$\s*)+)\(({})\)\s*$)", kEquationNumberPattern));
  static const Regex inline_line(R"((?m)(^\s*(?:\$[^\$\n]+?\$\s*)+)$)");

  if (markdown.find('$') == std::string_view::npos) {
    return text;
  }
  SegmentMap segments;
  // The numbered pattern of each kind must come before the plain one. In "$$a$$ (1)" the first
  // pass records 0 to 9, and the plain match 0 to 5 is then refused as overlapping; the other way
  // round, the number would stay behind as text.
  const std::tuple<const Regex&, bool, bool> passes[] = {{numbered_display, true, true},
                                                         {display, false, true},
                                                         {numbered_inline_line, true, false},
                                                         {inline_line, false, false}};
  for (const auto& [pattern, numbered, is_display] : passes) {
    if (auto recorded = record_matches(segments, pattern, text, numbered, is_display); !recorded) {
      return infrastructure::fail(std::move(recorded.error()));
    }
  }
  if (segments.empty()) {
    return text;
  }

  struct Entry {
    std::size_t start;
    std::size_t end;
    MarkdownSegment segment;
  };
  std::vector<Entry> entries;
  entries.reserve(segments.size());
  // The map yields spans by increasing start, which the grouping below and the forward-moving
  // rewriter rely on.
  for (auto& [start, span] : segments) {
    entries.push_back({start, span.end, std::move(span.segment)});
  }

  // Segments never take in code, and a group is segments with white space between them, so
  // every code range lies in the text copied between groups.
  TextRewriter rewriter(markdown, text.code);
  rewriter.reserve(markdown.size() + 100);
  std::string group_text;
  std::size_t index = 0;
  while (index < entries.size()) {
    std::size_t last = index;
    // Extends the group while only white space separates neighbours; a single word between two
    // formulas starts a new group.
    while (last + 1 < entries.size() &&
           trim(markdown.substr(entries[last].end, entries[last + 1].start - entries[last].end))
               .empty()) {
      ++last;
    }
    std::size_t group_start = entries[index].start;
    std::size_t group_end = entries[last].end;
    rewriter.copy_to(group_start);

    bool numbered = false;
    for (std::size_t i = index; i <= last; ++i) {
      numbered = numbered || entries[i].segment.number.has_value();
    }
    // One number is enough to have the whole group rewritten, its unnumbered formulas included.
    // Without one, the source is copied unchanged and inline lines stay inline.
    if (!numbered) {
      rewriter.copy_to(group_end);
    } else {
      std::string& out = group_text;
      out.clear();
      for (std::size_t i = index; i <= last; ++i) {
        if (i > index) {
          out += "\n\n";
        }
        if (auto written = write_segment(out, entries[i].segment); !written) {
          return infrastructure::fail(std::move(written.error()));
        }
      }
      out += "\n<div class=\"equation-numbers\" style=\"text-align: center; margin-top: 0.5em;\">";
      // Numbers follow the order of their formulas with nothing between them, as in "(1)(2)"; a
      // formula without one leaves no gap.
      for (std::size_t i = index; i <= last; ++i) {
        if (entries[i].segment.number) {
          out += "(" + *entries[i].segment.number + ")";
        }
      }
      out += "</div>\n";
      rewriter.append(out);
      // The source of the group is passed over, since its replacement has just been appended;
      // otherwise the next copy would write the formulas a second time.
      rewriter.skip_to(group_end);
    }
    index = last + 1;
  }
  return rewriter.finish();
}

}  // namespace tessarine::pdf
