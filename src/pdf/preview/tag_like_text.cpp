#include "pdf/preview/tag_like_text.hpp"

#include <algorithm>
#include <string>

#include "converter/html_markup.hpp"
#include "document/markdown/html_renderer.hpp"

namespace tessarine::pdf::preview {
namespace {

using markdown::Event;
using markdown::EventKind;

bool is_raw_html(const Event& event) {
  return event.kind == EventKind::Html || event.kind == EventKind::InlineHtml;
}

// `text` with the given pieces, offsets into it and in order, escaped.
std::string with_pieces_escaped(std::string_view text,
                                std::span<const converter::MarkupSpan> pieces) {
  std::string out;
  out.reserve(text.size() + 8 * pieces.size());
  std::size_t copied = 0;
  for (const converter::MarkupSpan& piece : pieces) {
    out.append(text.substr(copied, piece.begin - copied));
    markdown::append_escaped(text.substr(piece.begin, piece.end - piece.begin), out);
    copied = piece.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::optional<std::vector<Event>> with_unknown_tags_as_text(std::span<const Event> events) {
  // The renderer escapes text and writes only tags HTML knows, so raw HTML alone can open such
  // an element.
  const bool may_hold = std::any_of(events.begin(), events.end(), [](const Event& event) {
    return is_raw_html(event) && converter::may_name_unknown_element(event.text);
  });
  if (!may_hold) {
    return std::nullopt;
  }
  // Whether a tag opens an element HTML does not know depends on the markup around it (inside
  // SVG or MathML it opens one of theirs), so the block's whole HTML is read.
  std::vector<markdown::RawHtmlPlacement> placements;
  const std::string html = markdown::render_html(events, placements);
  const std::vector<converter::MarkupSpan> tags = converter::unknown_element_tags(html);
  if (tags.empty()) {
    return std::nullopt;
  }
  std::vector<Event> out(events.begin(), events.end());
  auto tag = tags.begin();
  for (const markdown::RawHtmlPlacement& placed : placements) {
    while (tag != tags.end() && tag->begin < placed.begin) {
      ++tag;
    }
    std::vector<converter::MarkupSpan> inside;
    for (; tag != tags.end() && tag->begin < placed.end; ++tag) {
      inside.push_back({tag->begin - placed.begin, std::min(tag->end, placed.end) - placed.begin});
    }
    if (inside.empty()) {
      continue;
    }
    Event& event = out[placed.event];
    if (event.kind == EventKind::InlineHtml) {
      // Inline HTML is one tag, kept as written: the renderer escapes it as text.
      event.kind = EventKind::Text;
    } else {
      event.text = with_pieces_escaped(event.text, inside);
    }
  }
  return out;
}

}  // namespace tessarine::pdf::preview
