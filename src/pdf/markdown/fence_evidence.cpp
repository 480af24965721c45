#include "pdf/markdown/fence_evidence.hpp"

#include <optional>

namespace tessarine::pdf {

namespace {

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool is_indented_code_line(std::string_view line) {
  return line.starts_with("    ") || line.starts_with('\t');
}

// What the line before a fence line was, in a reading.
enum class Before { PageStart, Blank, Prose, IndentedCode, Code, ClosingFence };

struct Reading {
  bool holds = true;
  bool open_at_end = false;          // a listing runs on over the page's end
  std::optional<std::size_t> close;  // the line that closes the listing the page went on with
};

// The page read from its start inside `listing` (going on with it) or outside any listing, as
// CommonMark reads fence lines, with each fence line checked against its neighbours.
Reading read(std::span<const PageLine> lines, std::optional<FenceLine> listing) {
  const bool going_on = listing.has_value();
  Reading reading;
  // A page that goes on with a listing starts after one of its code lines.
  Before before = going_on ? Before::Code : Before::PageStart;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line = lines[k].text;
    const bool still_going_on = going_on && !reading.close;
    if (still_going_on && !lines[k].inside) {
      reading.holds = false;  // the listing's quote or list item ended before the listing did
      return reading;
    }
    if (listing) {
      if (closes_fence(line, *listing)) {
        if (before != Before::Code) {
          reading.holds = false;
          return reading;
        }
        listing.reset();
        before = Before::ClosingFence;
        if (still_going_on) {
          reading.close = k;
        }
        continue;
      }
      // A fence that would close the listing but for its info string opens one instead.
      const auto fence = fence_line(line);
      if (fence && fence->character == listing->character && fence->length >= listing->length) {
        reading.holds = false;
        return reading;
      }
      before = is_blank(line) ? Before::Blank : Before::Code;
      continue;
    }
    if (const auto fence = opening_fence(line)) {
      const bool after_text_or_start =
          before == Before::PageStart || before == Before::Blank || before == Before::Prose;
      const bool code_follows = k + 1 == lines.size() || (!is_blank(lines[k + 1].text) &&
                                                          !closes_fence(lines[k + 1].text, *fence));
      if (!after_text_or_start || !code_follows) {
        reading.holds = false;
        return reading;
      }
      listing = fence;
      before = Before::Code;  // the line after it is code, as checked
      continue;
    }
    if (is_blank(line)) {
      before = Before::Blank;
    } else if (is_indented_code_line(line) && before != Before::Prose) {
      before = Before::IndentedCode;
    } else {
      before = Before::Prose;
    }
  }
  reading.open_at_end = listing.has_value();
  // A listing that does not end on this page goes on no further than the page before.
  reading.holds = !going_on || reading.close.has_value();
  return reading;
}

}  // namespace

std::size_t lines_finishing_listing(std::span<const PageLine> lines, const FenceLine& open) {
  const Reading going_on = read(lines, open);
  if (!going_on.holds) {
    return 0;
  }
  // Of two readings that hold, the one whose fences pair up (no listing open at the page's end)
  // is taken; where that does not choose, the listing ends with its page.
  const Reading own = read(lines, std::nullopt);
  if (own.holds && !(own.open_at_end && !going_on.open_at_end)) {
    return 0;
  }
  return *going_on.close + 1;
}

}  // namespace tessarine::pdf
