// Sequential global plain-text replacement, done in one pass.
//
// The result is exactly that of applying the steps one after another, each replacing every
// non-overlapping occurrence (left to right) of its needle in the text left by the steps
// before. Applied literally that rescans the whole text once per step, which is quadratic
// for a book with thousands of formulas. When no replacement can create or join an occurrence
// of a needle (no replacement holds the first or last byte of any needle, none is empty and
// no needle contains a replacement), the occurrences in the evolving text are exactly the
// original occurrences that do not overlap earlier replaced spans, so all needles are found
// in one Aho-Corasick scan and resolved in step order. The same holds in the mirror case: no
// needle holds the first or last byte of any replacement and no replacement contains a needle
// (e.g. "__KEY_x__" placeholders replaced by "<img .../>" tags). Otherwise the literal sequence
// runs.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::pdf {

struct LiteralReplacement {
  std::string needle;  // must not be empty (an empty needle is skipped)
  std::string replacement;
};

std::string replace_literals_sequentially(std::string_view text,
                                          std::span<const LiteralReplacement> steps);
// The same with the text in `kept` (sorted, non-overlapping byte ranges) left as it is: an
// occurrence that shares a byte with a kept range is not replaced, as if the kept text were
// not there and no occurrence could run across it.
std::string replace_literals_sequentially(std::string_view text,
                                          std::span<const LiteralReplacement> steps,
                                          std::span<const markdown::SourceRange> kept);

// The result text and, per step (in step order), how many occurrences that step replaced;
// a step whose needle no longer occurs, such as a repeat of an earlier needle, replaced 0.
struct CountedReplacement {
  std::string text;
  std::vector<std::size_t> replaced;
};
CountedReplacement replace_literals_sequentially_counted(std::string_view text,
                                                         std::span<const LiteralReplacement> steps);
CountedReplacement replace_literals_naively_counted(std::string_view text,
                                                    std::span<const LiteralReplacement> steps);

// The literal, one-rescan-per-step form (also the reference the fast form is tested against).
std::string replace_literals_naively(std::string_view text,
                                     std::span<const LiteralReplacement> steps);

// Replaces every non-overlapping occurrence of `needle`, left to right.
std::string replace_all_plain(std::string_view text, std::string_view needle,
                              std::string_view replacement);

}  // namespace tessarine::pdf
