// CommonMark parsing into a flat event stream with source byte ranges (cmark-gfm underneath).
//
// Supported: CommonMark plus exactly three extensions, tables, strikethrough ("~x~", "~~x~~")
// and task lists, and heading attributes (heading_attributes.hpp). Not supported, on purpose:
// autolinks without angle brackets, the HTML tag filter, footnotes, smart punctuation, metadata
// blocks and math. The pipeline's Markdown carries raw HTML and LaTeX that those extensions would
// rewrite, and the chapter split, numbered paragraphs and preview blocks must all see the same
// document; a second flavour would split the book differently in different places.
//
// Why a layer of our own: cmark-gfm has no heading attributes and no event stream with byte
// offsets. We parse, walk its tree and translate line:column positions through a line table.
// Heading attribute blocks are found in the source of each heading the parser recognised (so
// never inside code or HTML blocks). A block made of plain characters is cut off the end of the
// heading's last text node; when any block holds characters that inline parsing treats
// specially (such as "*", "_", "<", "&" or a backslash), every block is overwritten with spaces
// (same length, so offsets stay valid) and the text is parsed again. Either way the heading reads
// as if the block were not there, and the block never leaks into its text.
//
// Events (events.hpp):
//   - Items of tight lists carry no Paragraph events, their inline content sits in the Item.
//   - A code block is Start(CodeBlock), one Text with its content (if any), End(CodeBlock).
//   - A task-list item begins with a TaskListMarker event, before its content.
//   - A table is Table > TableHead > TableCell... then Table > TableRow > TableCell...
//   - Adjacent text is delivered as the parser groups it; do not rely on one Text per run.
//
// Offsets (bytes into `markdown`, never outside it):
//   - Start offsets of block elements are exact: the first byte of the block's marker or content
//     as CommonMark defines it ("#" of an ATX heading, ">" of a quote, the list marker of an
//     item, the first content byte of a paragraph or indented code block, the first fence byte).
//     Lines end at LF, CRLF or a lone CR; multibyte characters, tabs, a byte-order mark and NUL
//     bytes are accounted for.
//   - End offsets of blocks are derived: the parser's end position with trailing white space and
//     line endings dropped, and never before the end of the block's last child. So a list or item
//     ends after its last content byte, not after the blank line that follows it; a fenced code
//     block ends after its closing fence; an ATX heading ends at the end of its line, attribute
//     block and closing "#" run included; a setext heading ends after its underline.
//   - Inline offsets (text, code, emphasis, links, breaks...) are best effort: the parser's own
//     positions, kept in document order and inside the enclosing paragraph, heading or cell. A
//     soft or hard break covers the line ending (and a hard break's backslash or trailing spaces
//     where the parser left them out of the preceding text). Code spans include their backticks.
//
// Thread safety: parse() may run on any thread, concurrently; the cmark-gfm step inside is
// serialised by one lock, because the library keeps a process-wide character table that every
// parse with extensions changes and restores. It cannot fail; any text gives a
// document (texts of 2 GiB or more are beyond the parser and yield no events).
#pragma once

#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::markdown {

std::vector<Event> parse(std::string_view markdown);

}  // namespace tessarine::markdown
