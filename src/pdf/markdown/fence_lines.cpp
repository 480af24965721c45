/*
 * Measures a line's leading spaces and marker run in one place; the opening and closing tests
 * build on that and add just their own rule for what follows the run.
 */
#include "pdf/markdown/fence_lines.hpp"

#include <algorithm>

namespace tessarine::pdf {

std::optional<FenceLine> fence_line(std::string_view line) {
  // For a line of spaces the search gives npos, clamped to the line's size, so the test below
  // rejects it before line[indent] is read.
  const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
  if (indent > 3 || indent == line.size() || (line[indent] != '`' && line[indent] != '~')) {
    return std::nullopt;
  }
  const char character = line[indent];
  const std::size_t length =
      std::min(line.find_first_not_of(character, indent), line.size()) - indent;
  if (length < 3) {
    return std::nullopt;
  }
  return FenceLine{character, length, indent};
}

std::optional<FenceLine> opening_fence(std::string_view line) {
  const auto fence = fence_line(line);
  if (fence && fence->character == '`' &&
      line.find('`', fence->indent + fence->length) != std::string_view::npos) {
    return std::nullopt;
  }
  return fence;
}

bool closes_fence(std::string_view line, const FenceLine& fence) {
  const auto found = fence_line(line);
  // After an opening "~~~", the line "~~~~ " closes the block and "~~~ x" does not.
  return found && found->character == fence.character && found->length >= fence.length &&
         line.find_first_not_of(" \t", found->indent + found->length) == std::string_view::npos;
}

}  // namespace tessarine::pdf
