// Removes active content from a preview block's HTML: 14 element kinds (script, style, iframe,
// object, embed, form, input, button, textarea, select, option, meta, link, base; with their
// content where closed), found with regular expressions on their tags, and, inside tags as a
// browser's tokenizer reads them, event-handler attributes, `srcdoc`, and URL attributes holding
// a script or an HTML/SVG data URL (also spelled with character references or broken by
// control characters). Text outside tags is never changed: prose and code about markup, whose
// "<" is escaped, reach the reader as written. Comments and their kin are read as a tokenizer
// reads them. A block that opens an element whose content a browser reads as raw text (title,
// xmp, noembed, noframes, noscript, plaintext, or a CDATA section) gets the attribute rules over
// its whole text as well, since the scanner cannot tell where that raw text ends.
//
// sanitize_preview_html makes one pass of every rule; page saving refuses HTML that this pass
// would change. One pass can join fragments into a new tag ("<scr<style></style>ipt>"), so
// text from outside is cleaned with sanitize_preview_html_until_stable, which repeats the pass
// until nothing changes; its result passes the page-save check.
//
// Errors: a rule whose match cannot be completed (PCRE2's limits) fails the cleaning with that
// error (AppError::Processing); the text is never passed on half-cleaned. Text that still
// changes after 32 passes (each pass costs the whole text; ordinary and stitched text settle
// within three) fails sanitize_preview_html_until_stable with AppError::Processing "Preview HTML
// kept changing after 32 cleaning passes".
// The text must be UTF-8 (decoded JSON, or Markdown checked when it was read): the patterns
// match nothing in text that is not.
// Pure functions; patterns are compiled once per process; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/error.hpp"

namespace tessarine::pdf::preview {

infrastructure::Result<std::string> sanitize_preview_html(std::string_view html);
infrastructure::Result<std::string> sanitize_preview_html_until_stable(std::string_view html);

}  // namespace tessarine::pdf::preview
