// What a page end cut and the next page goes on with: the rows of a table and the rest of a
// sentence.
//
// The OCR reads every page on its own. A table split over two pages comes back as a table that
// ends one page and a page that opens with its further rows and no header, which alone read as a
// paragraph of pipes; a sentence broken at the page end comes back as two paragraphs, the second
// beginning in lower case. Carried onto the page before, in front of the next page's marker, as
// a split listing is, the rows go on in the table and the sentence in its paragraph: the preview
// shows the whole table or paragraph on the page where it starts, and every line keeps its place
// in the book.
//
// A page goes on with the one before it only where both sides show it:
// - Rows: the page before ends with a table; the page opens at once with lines that begin with a
//   pipe and no delimiter row under them (a page that repeats the header row has a table of its
//   own). Those lines go on in the table.
// - A sentence: the page before ends with a paragraph of more than one word whose text does not
//   end a sentence (ends_a_sentence) but ends in a word, a number, a comma, a semicolon or a dash;
//   that does not begin like a note at the page's foot (a number, a note sign or a bracket); and
//   that does not stand right under a listing (more of its code). The page opens at once with a
//   paragraph that begins with a lower-case letter and that a blank line or the page's end
//   follows (not a fence: that is a listing's end). The whole paragraph goes on in the one
//   before, after a space, or after nothing where the page ends in a word broken by a hyphen (a
//   letter, then "-", U+2010 or a soft hyphen): the hyphen stays, as no rule tells a compound
//   such as "well-known" from a word broken only by the page end.
// Nothing goes on where a heading would then open the page (it would start a chapter the OCR's
// page does not), and a blank line at a page's end or start (the OCR's "</p>" or "<p>"), or the
// tag of a block element that the clean-up removes (a div, a section, ...) there, ends the block
// at the page end. A page that goes on whole with the one before leaves that one ending as the
// page did, so a table or a sentence runs on over as many pages as it takes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::pdf {

// Where a page's text lies in the joined book: from the line after its marker to where the
// blank line before the next page's marker begins.
struct PageSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// What the OCR's own markup shows at a page's ends: the start tag of a block element that the
// clean-up removes and so leaves no blank line for ("<div>", "<section>", ...) opening the page,
// or its end tag ending it.
struct BlockTags {
  bool opens = false;
  bool closes = false;
};

// Of the OCR's text of a page, before its clean-up.
BlockTags block_tags_at_ends(std::string_view ocr_text);

// The text of each page of the book, whose parse is `events`, with what a page goes on with
// carried onto the page before; nullopt when no page goes on with the one before it. `tags` holds
// each page's block_tags_at_ends. The book's blocks are all ended at its seams (open_blocks.hpp),
// so each marker line is an HTML block of its own.
std::optional<std::vector<std::string>> carry_continuations(std::string_view book,
                                                            std::span<const markdown::Event> events,
                                                            std::span<const PageSpan> pages,
                                                            std::span<const BlockTags> tags);

// Whether a paragraph's text ends with a sentence's end: ".", "!", "?", "…" (and their full-width
// forms), also when closing quotes or brackets follow it.
bool ends_a_sentence(std::string_view text);

}  // namespace tessarine::pdf
