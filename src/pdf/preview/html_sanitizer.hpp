// Removes active content from a preview block's HTML, on the text with regular expressions:
// 14 element kinds (script, style, iframe, object, embed, form, input, button, textarea,
// select, option, meta, link, base; with their content where closed), event-handler
// attributes, `srcdoc`, and URL attributes holding a script or an HTML/SVG data URL.
//
// sanitize_preview_html makes one pass of every rule. Page saving refuses HTML that this pass
// would change, so the rules are fixed: the first passes are the long-standing ones, followed
// by two that close browser parsing gaps (event and srcdoc attributes after a "/" or a quote
// instead of white space, and script URLs spelled with character references or control characters).
// One pass can join fragments into a new tag ("<scr<style></style>ipt>"), so text from
// outside is cleaned with sanitize_preview_html_until_stable, which repeats the pass until
// nothing changes; its result passes the page-save check.
//
// The text must be UTF-8 (decoded JSON, or Markdown checked when it was read): the patterns
// match nothing in text that is not.
// Pure functions; patterns are compiled once per process; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::pdf::preview {

std::string sanitize_preview_html(std::string_view html);
std::string sanitize_preview_html_until_stable(std::string_view html);

}  // namespace tessarine::pdf::preview
