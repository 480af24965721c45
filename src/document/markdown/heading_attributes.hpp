// Heading attribute blocks: the trailing `{#id .class key=value}` of a heading line.
//
// A block is the text from the last "{" of the line's content to its final "}" (trailing spaces
// and tabs ignored). No space before "{" is needed, and the block may be all of the content.
// Inside it, tokens are separated by spaces or tabs; a double-quoted value may hold spaces.
//   `#id`             sets the id (the last one wins)
//   `.class`          adds a class (order kept)
//   `key=value`       adds an attribute; `key="a b"` gives `a b`, other values are kept verbatim
//   anything else     is ignored (so unknown tokens carried by the heading pass cost nothing)
// Keys must look like HTML attribute names (letters, digits, "_", ":", ".", "-", not starting
// with a digit, "." or "-"); other `key=value` tokens are ignored so a key can never break
// the rendered tag. Pure functions, no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "document/markdown/events.hpp"

namespace tessarine::markdown {

// Byte range of a block in `content`: [open, end) covers "{" through "}".
struct AttributeBlockSpan {
  std::size_t open = 0;
  std::size_t end = 0;
};

// Finds the block at the end of a heading line's content (the text after the opening "#" marks
// of an ATX heading, or the last line of a setext heading). `atx` also looks behind an ATX
// closing sequence, so "Title {.x} ##" has a block.
std::optional<AttributeBlockSpan> find_attribute_block(std::string_view content, bool atx);

// Reads the tokens between the braces (the text without "{" and "}").
HeadingAttributes parse_attribute_tokens(std::string_view inner);

}  // namespace tessarine::markdown
