// Builds a text pass's output from pieces of its input and new text, and moves the code map
// along: a code range keeps its place in the output as long as the pass copies it. The
// passes never replace code, so every range arrives whole.
//
// Also the regular-expression walks of the passes that leave code alone: each stretch of prose
// between two pieces of code is searched on its own, as if the text ended there without ending
// a line, so no match takes in code and delimiters in code never pair with delimiters in
// prose. Without code they are the plain walks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/error.hpp"
#include "infrastructure/text/regex.hpp"
#include "pdf/markdown/code_map.hpp"

namespace tessarine::pdf {

class TextRewriter {
 public:
  TextRewriter(std::string_view input, const CodeMap& code);

  void reserve(std::size_t size) { out_.reserve(size); }
  // Copies the input from the cursor up to `input_end` unchanged.
  void copy_to(std::size_t input_end);
  // Drops the input from the cursor up to `input_end` (text the pass replaces).
  void skip_to(std::size_t input_end);
  void append(std::string_view text) { out_.append(text); }
  void append(std::size_t count, char c) { out_.append(count, c); }

  std::size_t cursor() const { return cursor_; }
  // Copies the rest of the input.
  BookText finish();

 private:
  // Maps the range boundaries in [cursor_, input_end] onto the output as copied (or, when
  // `copied` is false, onto the current end of the output).
  void advance(std::size_t input_end, bool copied);

  std::string_view input_;
  const std::vector<markdown::SourceRange>& ranges_;
  const std::vector<bool>& spans_;  // empty, or parallel to ranges_
  std::size_t cursor_ = 0;
  std::size_t boundary_ = 0;  // next range boundary to map: range boundary_/2, start when even
  std::vector<markdown::SourceRange> mapped_;
  std::string out_;
};

// Visits each match that overlaps no code, left to right; `visit` returns false to stop.
infrastructure::Result<void> for_each_match_outside_code(
    const infrastructure::Regex& pattern, std::string_view text, const CodeMap& code,
    const std::function<bool(const infrastructure::RegexMatch&)>& visit);

// Every match that overlaps no code replaced by what `replacement` returns; the code map
// moves along.
infrastructure::Result<BookText> replace_outside_code(
    const infrastructure::Regex& pattern, const BookText& text,
    const std::function<std::string(const infrastructure::RegexMatch&)>& replacement);

}  // namespace tessarine::pdf
