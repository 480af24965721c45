// HTML rendering of any run of Markdown events (markdown::parse), balanced or not.
//
// Output rules: attributes in double quotes; & < > " escaped in text and attribute values
// (URLs are otherwise written as given, so relative image paths stay resolvable on disk); raw
// HTML blocks and inline HTML verbatim; void elements self-closed ("<br />", "<hr />",
// `<img src="…" alt="…" />`, `<input type="checkbox" disabled="" />` for task-list markers, with
// `checked=""` before `disabled` when ticked); headings carry `id`, `class` (classes joined by
// spaces) and their other attributes in written order; strikethrough is `<del>`; tables get
// `<thead>` and, when they have body rows, `<tbody>`; cell alignment is a `text-align` style.
// Block elements start on a line of their own and end with a line feed.
//
// Unbalanced runs are rendered as they stand: an End without its Start writes the closing tag,
// a Start without its End leaves the element open (an image without its End takes the rest of
// the run as alt text). Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::markdown {

std::string render_html(std::span<const Event> events);
// Appends to `out` (lets callers render many runs into one buffer).
void append_html(std::span<const Event> events, std::string& out);

// Where the output holds the text of a raw HTML event (Html or InlineHtml).
struct RawHtmlPlacement {
  std::size_t event = 0;  // index in the rendered run
  std::size_t begin = 0;  // [begin, end) of the output
  std::size_t end = 0;
};

// As render_html, and appends to `placements` where each raw HTML event's text was written, in
// event order. Inline HTML inside an image is not written (alt text is plain text), so it has
// no placement.
std::string render_html(std::span<const Event> events, std::vector<RawHtmlPlacement>& placements);

// Escapes & < > " for HTML text and double-quoted attribute values.
void append_escaped(std::string_view text, std::string& out);

}  // namespace tessarine::markdown
