/*
 * Applies a list of literal replacements to a text, with the result of running them one after
 * another but, where possible, from a single scan. fast_form_is_exact decides whether replaced
 * text could take part in a later match. If it cannot, one automaton finds the needles in the
 * original text, overlaps are settled in step order and the output is assembled once. Otherwise
 * each step rewrites the output of the step before. Kept ranges pass through unchanged on both
 * paths and have to be in ascending order without overlap.
 */
#include "pdf/markdown/sequential_replace.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessarine::pdf {

namespace {

// A byte-level Aho-Corasick automaton over a set of patterns.
class PatternMatcher {
 public:
  // Builds the trie, then its links. Patterns must be non-empty and distinct: an empty one would
  // end at the root, which the links use as "none", and a repeat would overwrite the earlier id.
  explicit PatternMatcher(const std::vector<std::string_view>& patterns) {
    root_.fill(-1);
    std::size_t total = 1;
    for (auto pattern : patterns) {
      total += pattern.size();
    }
    nodes_.reserve(total);
    nodes_.emplace_back();
    for (std::size_t id = 0; id < patterns.size(); ++id) {
      int node = 0;
      for (unsigned char byte : patterns[id]) {
        int next = child(node, byte);
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
          // Taken after emplace_back, as growing nodes_ could move the node this refers into.
          auto& children = nodes_[node].children;  // kept sorted for child()
          children.insert(
              std::lower_bound(children.begin(), children.end(), std::make_pair(byte, -1)),
              {byte, next});
          // child() reads the root's children from root_ while link() walks the sorted list, so
          // both must hold the new node.
          if (node == 0) {
            root_[byte] = next;
          }
        }
        node = next;
      }
      nodes_[node].pattern = static_cast<int>(id);
      lengths_.push_back(patterns[id].size());
    }
    link();
  }

  // Calls visit(pattern id, start offset) for every occurrence of every pattern, in order of
  // the occurrence's end.
  template <class Visit>
  void scan(std::string_view text, Visit&& visit) const {
    // After each byte, node stands for the longest suffix of the text read so far that begins some
    // pattern. The output links then lead to the shorter patterns ending at the same byte: with
    // "ab" and "b" on "ab", the second byte gives "ab" at 0, then "b" at 1.
    int node = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      node = step(node, static_cast<unsigned char>(text[i]));
      for (int out = nodes_[node].pattern >= 0 ? node : nodes_[node].output; out > 0;
           out = nodes_[out].output) {
        std::size_t id = static_cast<std::size_t>(nodes_[out].pattern);
        visit(id, i + 1 - lengths_[id]);
      }
    }
  }

  // Stops at the first byte where a pattern ends, be it the node's own or a shorter one reached by
  // its output link.
  bool occurs_in(std::string_view text) const {
    bool found = false;
    int node = 0;
    for (std::size_t i = 0; i < text.size() && !found; ++i) {
      node = step(node, static_cast<unsigned char>(text[i]));
      found = nodes_[node].pattern >= 0 || nodes_[node].output > 0;
    }
    return found;
  }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> children;  // sorted by byte
    // Node of the longest proper suffix of this node's path that is itself a path from the root.
    int fail = 0;
    int output = 0;    // nearest proper suffix node that ends a pattern (0: none)
    int pattern = -1;  // pattern ending exactly here
  };

  int child(int node, unsigned char byte) const {
    if (node == 0) {
      return root_[byte];
    }
    const auto& children = nodes_[node].children;
    // Node numbers are not negative, so the pair with -1 sorts just before the byte's own entry
    // and lower_bound lands on that entry if it exists.
    auto it = std::lower_bound(children.begin(), children.end(), std::make_pair(byte, -1));
    return it != children.end() && it->first == byte ? it->second : -1;
  }

  // Follows fail links to ever shorter suffixes until one can be extended by the byte. The root
  // stays where it is on a byte that begins no pattern, which ends the loop.
  int step(int node, unsigned char byte) const {
    while (true) {
      int next = child(node, byte);
      if (next >= 0) {
        return next;
      }
      if (node == 0) {
        return 0;
      }
      node = nodes_[node].fail;
    }
  }

  // Goes breadth first, because a node's fail and output links are read from shallower nodes that
  // must be finished already.
  void link() {
    std::queue<int> queue;
    for (auto [byte, next] : nodes_[0].children) {
      // Set directly: step(0, byte) would return the child itself and make its fail link a loop.
      nodes_[next].fail = 0;
      queue.push(next);
    }
    while (!queue.empty()) {
      int node = queue.front();
      queue.pop();
      for (auto [byte, next] : nodes_[node].children) {
        int fail = step(nodes_[node].fail, byte);
        nodes_[next].fail = fail;
        nodes_[next].output = nodes_[fail].pattern >= 0 ? fail : nodes_[fail].output;
        queue.push(next);
      }
    }
  }

  std::vector<Node> nodes_;
  std::vector<std::size_t> lengths_;
  std::array<int, 256> root_{};
};

// True when no needle occurs inside any of `haystacks`.
bool no_needle_inside(const std::vector<std::string_view>& needles,
                      const std::unordered_set<std::string_view>& haystacks) {
  PatternMatcher needle_matcher(needles);
  return std::none_of(haystacks.begin(), haystacks.end(), [&](std::string_view haystack) {
    return needle_matcher.occurs_in(haystack);
  });
}

// True when one scan of the original text gives what the steps give in turn, that is, when no
// needle can match text that a replacement brought in. The needles must not be empty. A false
// answer costs speed, not correctness, since the caller then runs the steps one by one.
bool fast_form_is_exact(std::span<const LiteralReplacement> steps,
                        const std::vector<std::string_view>& needles) {
  std::bitset<256> replacement_bytes;
  std::bitset<256> replacement_edges;  // first and last bytes of replacements
  std::unordered_set<std::string_view> distinct_replacements;
  std::size_t shortest_replacement = SIZE_MAX;
  for (const auto& step : steps) {
    // Deleting text joins its neighbours, which may form a new match: removing "b" from "abc"
    // leaves "ac" for a later needle.
    if (step.replacement.empty()) {
      return false;
    }
    if (distinct_replacements.insert(step.replacement).second) {
      for (unsigned char byte : step.replacement) {
        replacement_bytes.set(byte);
      }
      replacement_edges.set(static_cast<unsigned char>(step.replacement.front()));
      replacement_edges.set(static_cast<unsigned char>(step.replacement.back()));
      shortest_replacement = std::min(shortest_replacement, step.replacement.size());
    }
  }

  // Mirror case: an occurrence reaching into a replaced span from outside would hold one of
  // the span's edge bytes, and one wholly inside would be a needle inside a replacement.
  const bool needles_avoid_edges =
      std::none_of(needles.begin(), needles.end(), [&](std::string_view needle) {
        return std::any_of(needle.begin(), needle.end(), [&](char byte) {
          return replacement_edges.test(static_cast<unsigned char>(byte));
        });
      });
  // The answer is final either way: a needle found inside a replacement begins with one of its
  // bytes, so the test below would refuse it too.
  if (needles_avoid_edges) {
    return no_needle_inside(needles, distinct_replacements);
  }

  // With no needle beginning or ending on a replacement's byte, a match can neither start nor stop
  // inside replaced text. What remains is a needle that spans a whole replacement, such as "axb"
  // around "x", which the last check looks for.
  for (auto needle : needles) {
    if (replacement_bytes.test(static_cast<unsigned char>(needle.front())) ||
        replacement_bytes.test(static_cast<unsigned char>(needle.back()))) {
      return false;
    }
  }
  // Only needles at least as long as a replacement can contain one.
  std::vector<std::string_view> long_needles;
  for (auto needle : needles) {
    if (needle.size() >= shortest_replacement) {
      long_needles.push_back(needle);
    }
  }
  if (long_needles.empty()) {
    return true;
  }
  PatternMatcher replacement_matcher(
      std::vector<std::string_view>(distinct_replacements.begin(), distinct_replacements.end()));
  return std::none_of(long_needles.begin(), long_needles.end(), [&](std::string_view needle) {
    return replacement_matcher.occurs_in(needle);
  });
}

std::string replace_all_plain_counted(std::string_view text, std::string_view needle,
                                      std::string_view replacement, std::size_t& count) {
  count = 0;
  // find() matches an empty needle at its starting position, so the loop would never move on.
  if (needle.empty()) {
    return std::string(text);
  }
  std::string out;
  std::size_t copied = 0;
  // The search resumes behind each match in the original text, so matches do not overlap and a
  // replacement is not searched again: "aa" in "aaa" is replaced once, leaving the last "a".
  for (std::size_t found = text.find(needle); found != std::string_view::npos;
       found = text.find(needle, found + needle.size())) {
    out.append(text.substr(copied, found - copied));
    out.append(replacement);
    copied = found + needle.size();
    ++count;
  }
  if (count == 0) {
    return std::string(text);
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string replace_all_plain(std::string_view text, std::string_view needle,
                              std::string_view replacement) {
  std::size_t count = 0;
  return replace_all_plain_counted(text, needle, replacement, count);
}

CountedReplacement replace_literals_naively_counted(std::string_view text,
                                                    std::span<const LiteralReplacement> steps) {
  CountedReplacement result{std::string(text), std::vector<std::size_t>(steps.size(), 0)};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Each step reads the text the steps before it left. The new string is complete before it is
    // assigned, so the view of the old one holds throughout the call.
    result.text = replace_all_plain_counted(result.text, steps[i].needle, steps[i].replacement,
                                            result.replaced[i]);
  }
  return result;
}

std::string replace_literals_naively(std::string_view text,
                                     std::span<const LiteralReplacement> steps) {
  return replace_literals_naively_counted(text, steps).text;
}

std::string replace_literals_sequentially(std::string_view text,
                                          std::span<const LiteralReplacement> steps) {
  return replace_literals_sequentially_counted(text, steps).text;
}

namespace {

constexpr std::size_t kKeptSpan = SIZE_MAX;  // a replaced-span entry that keeps its text

// The literal sequence run on each stretch of text between kept ranges.
std::string replace_between_kept_naively(std::string_view text,
                                         std::span<const LiteralReplacement> steps,
                                         std::span<const markdown::SourceRange> kept) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Stretches are handled separately, so no match can reach across a kept range. A range starting
  // before the previous one's end would make the subtraction wrap.
  for (const auto& range : kept) {
    out += replace_literals_naively(text.substr(copied, range.start - copied), steps);
    out.append(text.substr(range.start, range.end - range.start));
    copied = range.end;
  }
  out += replace_literals_naively(text.substr(copied), steps);
  return out;
}

CountedReplacement replace_sequentially(std::string_view text,
                                        std::span<const LiteralReplacement> steps,
                                        std::span<const markdown::SourceRange> kept);

}  // namespace

std::string replace_literals_sequentially(std::string_view text,
                                          std::span<const LiteralReplacement> steps,
                                          std::span<const markdown::SourceRange> kept) {
  if (kept.empty()) {
    return replace_literals_sequentially(text, steps);
  }
  return replace_sequentially(text, steps, kept).text;
}

CountedReplacement replace_literals_sequentially_counted(
    std::string_view text, std::span<const LiteralReplacement> steps) {
  return replace_sequentially(text, steps, {});
}

namespace {

CountedReplacement replace_sequentially(std::string_view text,
                                        std::span<const LiteralReplacement> steps,
                                        std::span<const markdown::SourceRange> kept) {
  // Later repeats of a needle find nothing left to replace, so only first appearances count.
  std::vector<std::string_view> needles;
  // Turns a needle's id into its index in steps, which differ once an empty or repeated needle has
  // been passed over.
  std::vector<std::size_t> step_of_needle;
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& needle = steps[i].needle;
    if (needle.empty() || seen.contains(needle)) {
      continue;
    }
    seen.emplace(needle, needles.size());
    needles.push_back(needle);
    step_of_needle.push_back(i);
  }
  CountedReplacement result{{}, std::vector<std::size_t>(steps.size(), 0)};
  if (needles.empty()) {
    result.text = std::string(text);
    return result;
  }
  if (!fast_form_is_exact(steps, needles)) {
    if (!kept.empty()) {
      // Counts are not asked for together with kept ranges.
      result.text = replace_between_kept_naively(text, steps, kept);
      return result;
    }
    return replace_literals_naively_counted(text, steps);
  }

  // One list per needle, each in ascending order of start, as matches of equal length are reported
  // by their end. Overlapping matches are included and sorted out below.
  std::vector<std::vector<std::size_t>> occurrences(needles.size());
  PatternMatcher(needles).scan(
      text, [&](std::size_t id, std::size_t start) { occurrences[id].push_back(start); });

  // Replaced spans: start -> (end, step index). Spans never overlap. Kept ranges enter as
  // spans that no occurrence may overlap and whose text stays.
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> replaced;
  for (const auto& range : kept) {
    replaced.emplace_hint(replaced.end(), range.start, std::make_pair(range.end, kKeptSpan));
  }
  // Ids follow step order, so an earlier step wins a contested stretch: with "ab" before "bc",
  // "abc" loses "ab" and the match of "bc" at 1 is dropped.
  for (std::size_t id = 0; id < needles.size(); ++id) {
    std::size_t length = needles[id].size();
    std::size_t scan_from = 0;  // left-to-right, non-overlapping among this needle's matches
    for (std::size_t start : occurrences[id]) {
      if (start < scan_from) {
        continue;
      }
      std::size_t end = start + length;
      // The entry before `after` is the last span starting ahead of this match's end. As spans do
      // not overlap, it also reaches furthest, so checking it alone is enough; a span that ends
      // exactly at start is no conflict.
      auto after = replaced.lower_bound(end);
      if (after != replaced.begin() && std::prev(after)->second.first > start) {
        continue;  // overlaps a span an earlier step replaced
      }
      replaced.emplace(start, std::make_pair(end, step_of_needle[id]));
      ++result.replaced[step_of_needle[id]];
      // Moves on only for an accepted match. With "ba" then "aa" on "baaa", the "aa" at 1 falls to
      // the earlier step, yet the one at 2 must still be replaced, as it would be in sequence.
      scan_from = end;
    }
  }

  std::string& out = result.text;
  out.reserve(text.size());
  std::size_t copied = 0;
  // The map yields spans by start, so the output is built left to right, with untouched text
  // copied from between them.
  for (const auto& [start, span] : replaced) {
    out.append(text.substr(copied, start - copied));
    if (span.second == kKeptSpan) {
      out.append(text.substr(start, span.first - start));
    } else {
      out.append(steps[span.second].replacement);
    }
    copied = span.first;
  }
  out.append(text.substr(copied));
  return result;
}

}  // namespace

}  // namespace tessarine::pdf
