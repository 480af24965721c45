// What one page's OCR text leaves open at its end, and the text that ends it there.
//
// The OCR reads every page as a Markdown text of its own, so a block still open where a page ends
// is a reading glitch, or a listing that the next page goes on with. Left open in the joined book,
// a fenced code block would turn every later page into code (and flip every later fence), an HTML
// block such as "<?php", "<!--" or "<pre>" would take the later pages in as raw HTML, and a tag
// left unfinished ('<div class="a') would take their text in as attributes. Which block is open
// is decided the CommonMark way, with the Markdown parser: a top-level block that runs to the end
// of the text. A block nested in a list item or a block quote ends with its container at the next
// page's first line; only a tag left unfinished in it is ended here, and a fenced block in it goes
// on with the lines of the next page that carry its containers' marks, as a top-level one does.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"
#include "pdf/markdown/container_marks.hpp"
#include "pdf/markdown/fence_lines.hpp"

namespace tessarine::pdf {

struct OpenEnd {
  // What to append to the page to end what it leaves open; empty when nothing is open. For a
  // fenced block: a line feed when the text does not end with a line ending, and a closing fence
  // of the opening fence's character and length. For an HTML block: the end of an unfinished tag
  // or comment, and the end that CommonMark waits for ("?>", "]]>", a pre block's end tag on a
  // line of its own, ...).
  std::string closer;
  // The opening fence of an open fenced block, which a later page's closing fence can close.
  std::optional<FenceLine> fence;
  // The marks of the quotes and list items the open fenced block sits in, outermost first:
  // a line goes on with the block only inside them. Empty at the top level.
  std::vector<ContainerMark> containers;
};

// Cannot fail. Parses the page only when it holds a fence or a "<".
OpenEnd find_open_end(std::string_view page);
// The same with the page's parse at hand.
OpenEnd find_open_end(std::string_view page, std::span<const markdown::Event> events);

// Over the parse of pages joined without their ends: for each seam (the start of a page's marker
// line, in order, the text's end last), whether the page before it leaves something open there:
// a top-level block runs across the seam (or to the text's end unfinished), the page's last
// block is HTML with a tag or comment left unfinished, or it ends in a quote or list item whose
// last block is a fenced block left open or HTML with a tag left unfinished. Pages whose ends are
// all closed need no parse of their own.
std::vector<bool> open_seams(std::string_view text, std::span<const markdown::Event> events,
                             std::span<const std::size_t> seams);

// The page with `find_open_end(page).closer` appended.
std::string end_open_blocks(std::string page);

// How much of `next_page` carries on the fenced block `open` that a page left open: its text up
// to and including the fence line that closes the block, when the next page's fence lines read
// best that way (fence_evidence.hpp). Otherwise 0: the block ends with its page.
std::size_t listing_continuation(const OpenEnd& open, std::string_view next_page);

}  // namespace tessarine::pdf
