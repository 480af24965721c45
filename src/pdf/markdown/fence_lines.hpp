// CommonMark's fence lines, read one line at a time: what opens a fenced code block and what
// closes one. The page join and the line-based cover of possible code both need them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tessarine::pdf {

struct FenceLine {
  char character = 0;      // '`' or '~'
  std::size_t length = 0;  // of the run, at least 3
  std::size_t indent = 0;  // spaces before it, at most 3
};

// The fence at the start of `line` (without its line ending): up to three spaces, then at least
// three backticks or tildes. Says nothing of what follows the run.
std::optional<FenceLine> fence_line(std::string_view line);

// The fence that `line` opens a fenced code block with: a fence line whose info string holds no
// backtick when the fence is of backticks (such a line is text: "```x```" is a code span).
std::optional<FenceLine> opening_fence(std::string_view line);

// Whether `line` closes a block opened by `fence`: up to three spaces, at least as many of the
// same character, then only blanks.
bool closes_fence(std::string_view line, const FenceLine& fence);

}  // namespace tessarine::pdf
