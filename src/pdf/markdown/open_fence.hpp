// Closes a fenced code block that one page's OCR text leaves open at its end.
//
// The OCR reads every page as a Markdown text of its own, so a fence still open where a page
// ends is a reading glitch, or a block that the next page reopens with a fence of its own. Left
// open in the joined book, it would turn every later page into code (and flip every later
// fence). Which block is open is decided the CommonMark way, with the Markdown parser: only a
// top-level fenced block that runs to the end of the text and whose last line is no valid
// closing fence (same character, at least as long, at most three spaces of indentation, only
// blanks after) is closed. A fence nested in a list item or a block quote is left alone: the
// next page's first unindented line ends its container, and the fence with it.
#pragma once

#include <string>

namespace tessarine::pdf {

// The page text, with a line feed (when it does not end with a line ending) and a closing fence
// of the opening fence's character and length appended when its last block is such an open
// fence; otherwise unchanged. Cannot fail.
std::string close_open_fence(std::string page);

}  // namespace tessarine::pdf
