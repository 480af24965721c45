// The marks that put a line inside block quotes and list items: "> " for a quote, the content
// indentation for a list item. A listing that a quote or list item leaves open at a page's end
// goes on only with lines that carry its containers' marks.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::pdf {

struct ContainerMark {
  enum class Kind { Quote, Item };
  Kind kind = Kind::Quote;
  std::size_t indent = 0;  // Item: the spaces its later lines begin with, past the outer marks
};

// The marks of `containers` (BlockQuote and Item start events of `text`'s parse, outermost
// first; List events are passed over), read off each one's first line. Nullopt where a tab
// stands among them, whose width the lines alone do not settle.
std::optional<std::vector<ContainerMark>> container_marks(
    std::string_view text, std::span<const markdown::Event* const> containers);

// Where the text of `line` (without its line ending) begins inside the containers, or nullopt
// when the line lacks their marks and so ends them. A blank line goes on in a list item, not in
// a quote.
std::optional<std::size_t> text_inside(std::string_view line, std::span<const ContainerMark> marks);

}  // namespace tessarine::pdf
