// Which reading of a page's fence lines the lines around them bear out: the page going on with a
// listing that the page before left open, or the page read on its own.
//
// A fence line alone cannot say whether it opens or closes a listing; its neighbours can. A
// fence with an info string only opens. A closing fence follows a code line and is followed by a
// blank line, prose or the page's end; an opening fence follows a blank line, prose or the page's
// start and is followed by code (or the page's end, the listing going on over it). A reading
// whose fence lines all fit holds; of two that hold, the one whose fences pair up (leaving no
// listing open at the page's end) is taken; where neither or both do, the listing ends with its
// page, which never takes in a later page.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "pdf/markdown/fence_lines.hpp"

namespace tessarine::pdf {

// A line of the page without its line ending and without the marks of the containers (quotes,
// list items) that the open listing sits in; `inside` is false for a line that lacks them, which
// ends the containers and the listing with them.
struct PageLine {
  std::string_view text;
  bool inside = true;
};

// How many of the page's first lines finish the listing that `open` opened on the page before,
// its closing fence included; 0 when the listing ends with its page.
std::size_t lines_finishing_listing(std::span<const PageLine> lines, const FenceLine& open);

}  // namespace tessarine::pdf
