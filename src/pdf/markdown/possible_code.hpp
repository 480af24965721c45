// Where code may lie in a Markdown text, judged line by line without a parse: a cover of every
// byte the parser would read as code (code_map.hpp), larger where the lines alone cannot tell.
// A pass that changes only bytes outside the cover needs no parse to leave code alone, which
// spares most pages of a book the parser.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::pdf {

// Whole lines (from their first byte to their line feed) in order, or nullopt when code may lie
// anywhere (the text opens an HTML block whose end the lines alone cannot place).
std::optional<std::vector<markdown::SourceRange>> possible_code_lines(std::string_view markdown);

}  // namespace tessarine::pdf
