#include "converter/tag_like_text.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include <gumbo.h>

#include "converter/html_markup.hpp"
#include "document/markdown/html_renderer.hpp"
#include "document/markdown/parser.hpp"
#include "gumbo_fragment.hpp"
#include "infrastructure/text/ascii.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::converter {
namespace {

using markdown::Event;
using markdown::EventKind;
using markdown::TagKind;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The events as given until the first change, then a copy that takes the changes.
class EditedEvents {
 public:
  explicit EditedEvents(std::span<const Event> events) : given_(events) {}

  std::span<const Event> current() const {
    return edited_ ? std::span<const Event>(*edited_) : given_;
  }

  Event& edit(std::size_t index) {
    if (!edited_) {
      edited_.emplace(given_.begin(), given_.end());
    }
    return (*edited_)[index];
  }

  std::optional<std::vector<Event>> take() && { return std::move(edited_); }

 private:
  std::span<const Event> given_;
  std::optional<std::vector<Event>> edited_;
};

// ---- Inline content: start tags left open, end tags that close nothing ----------------------

bool holds_inline_content(TagKind kind) {
  return kind == TagKind::Paragraph || kind == TagKind::Heading || kind == TagKind::TableCell;
}

// A start or end tag as one inline HTML event holds it (the parser's inline HTML is one tag, a
// comment, a declaration, a processing instruction or a CDATA section).
struct InlineTag {
  std::size_t event = 0;
  std::string name;  // lower-case
  GumboTag tag = GUMBO_TAG_UNKNOWN;
  bool end = false;
  bool self_closing = false;
};

std::optional<InlineTag> read_inline_tag(std::string_view html, std::size_t event) {
  std::size_t at = 1;
  const bool end = html.size() > 1 && html[1] == '/';
  if (end) {
    ++at;
  }
  if (html.empty() || html[0] != '<' || at >= html.size() ||
      !infrastructure::is_ascii_letter(html[at])) {
    return std::nullopt;
  }
  // A tag name is letters, digits and hyphens, as the parser reads inline HTML.
  std::size_t name_end = at;
  while (name_end < html.size() &&
         (infrastructure::is_ascii_letter(html[name_end]) ||
          (html[name_end] >= '0' && html[name_end] <= '9') || html[name_end] == '-')) {
    ++name_end;
  }
  InlineTag tag{event, infrastructure::ascii_lower(html.substr(at, name_end - at))};
  tag.tag = gumbo_tagn_enum(tag.name.data(), static_cast<unsigned>(tag.name.size()));
  tag.end = end;
  tag.self_closing = !end && html.ends_with("/>");
  return tag;
}

// SVG and MathML: HTML takes "/>" to close a start tag of theirs, and of the elements inside them.
bool is_foreign_root(GumboTag tag) {
  return tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH;
}

// Appends to `text` the events of the tags of one paragraph, heading or cell that are text.
void find_tags_that_are_text(std::span<const InlineTag> tags, std::vector<std::size_t>& text) {
  // Each end tag closes the nearest start tag of its name still open before it; `partner`
  // links the two.
  std::vector<std::size_t> partner(tags.size(), kNone);
  std::unordered_map<std::string_view, std::vector<std::size_t>> open;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (!tags[i].end) {
      open[tags[i].name].push_back(i);
      continue;
    }
    const auto starts = open.find(tags[i].name);
    if (starts != open.end() && !starts->second.empty()) {
      partner[i] = starts->second.back();
      partner[starts->second.back()] = i;
      starts->second.pop_back();
    }
  }
  std::size_t foreign = 0;  // closed svg and math elements around the tag
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const InlineTag& tag = tags[i];
    const bool closed = partner[i] != kNone;
    if (tag.end) {
      if (closed && is_foreign_root(tag.tag) && foreign > 0) {
        --foreign;
      } else if (!closed && tag.tag == GUMBO_TAG_UNKNOWN && foreign == 0) {
        text.push_back(tag.event);
      }
      continue;
    }
    const bool markup = closed || tag.tag == GUMBO_TAG_UNKNOWN || is_void_element(tag.tag) ||
                        (tag.self_closing && (foreign > 0 || is_foreign_root(tag.tag)));
    if (!markup) {
      text.push_back(tag.event);
    }
    if (closed && is_foreign_root(tag.tag)) {
      ++foreign;
    }
  }
}

// The inline HTML events of `events` that the rules for inline content make text, in order.
std::vector<std::size_t> inline_tags_that_are_text(std::span<const Event> events) {
  std::vector<std::size_t> text;
  std::vector<InlineTag> tags;
  bool in_inline = false;
  std::size_t in_image = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    switch (event.kind) {
      case EventKind::Start:
        if (holds_inline_content(event.tag.kind)) {
          in_inline = true;
          tags.clear();
        } else if (event.tag.kind == TagKind::Image) {
          ++in_image;
        }
        break;
      case EventKind::End:
        if (holds_inline_content(event.tag.kind)) {
          find_tags_that_are_text(tags, text);
          in_inline = false;
          tags.clear();
        } else if (event.tag.kind == TagKind::Image && in_image > 0) {
          --in_image;
        }
        break;
      case EventKind::InlineHtml:
        // Alt text is plain: inline HTML in an image's description is not written.
        if (in_inline && in_image == 0) {
          if (auto tag = read_inline_tag(event.text, i)) {
            tags.push_back(std::move(*tag));
          }
        }
        break;
      default:
        break;
    }
  }
  // A run cut before its paragraph ends holds that much of it.
  find_tags_that_are_text(tags, text);
  std::sort(text.begin(), text.end());
  return text;
}

// ---- Tags of elements HTML does not know -----------------------------------------------------

bool is_raw_html(const Event& event) {
  return event.kind == EventKind::Html || event.kind == EventKind::InlineHtml;
}

// `text` with the given pieces, offsets into it and in order, escaped.
std::string with_pieces_escaped(std::string_view text, std::span<const MarkupSpan> pieces) {
  std::string out;
  out.reserve(text.size() + 8 * pieces.size());
  std::size_t copied = 0;
  for (const MarkupSpan& piece : pieces) {
    out.append(text.substr(copied, piece.begin - copied));
    markdown::append_escaped(text.substr(piece.begin, piece.end - piece.begin), out);
    copied = piece.end;
  }
  out.append(text.substr(copied));
  return out;
}

// An HTML block whose every "<" opens a tag of an element HTML does not know holds no markup: it
// is prose that begins with such a tag, as "<Warning>" on a line of its own. It is read as the
// Markdown it is once those "<" are escaped, so that it becomes paragraphs like the prose around
// it (text may not stand in a page's body outside them). Nothing when the block holds any other
// "<". `tags` are offsets into the block's text, in order.
std::optional<std::vector<Event>> read_as_prose(const Event& block,
                                                std::span<const MarkupSpan> tags) {
  const std::string_view text = block.text;
  std::string source;
  source.reserve(text.size() + tags.size());
  std::size_t copied = 0;
  auto tag = tags.begin();
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    while (tag != tags.end() && tag->begin < at) {
      ++tag;
    }
    if (tag == tags.end() || tag->begin != at) {
      return std::nullopt;
    }
    // A "<" after an odd run of backslashes is escaped already.
    std::size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\') {
      ++backslashes;
    }
    source.append(text.substr(copied, at - copied));
    if (backslashes % 2 == 0) {
      source += '\\';
    }
    copied = at;
  }
  source.append(text.substr(copied));
  std::vector<Event> events = markdown::parse(source);
  for (Event& event : events) {
    event.range = block.range;
  }
  return events;
}

// Events that take the place of one event.
struct Splice {
  std::size_t event = 0;
  std::vector<Event> events;
};

// Turns the tags of elements HTML does not know in the top-level block [begin, end) into text.
void unknown_element_tags_as_text(EditedEvents& events, std::size_t begin, std::size_t end,
                                  std::vector<Splice>& splices) {
  const std::span<const Event> block = events.current().subspan(begin, end - begin);
  // The renderer escapes text and writes only tags HTML knows, so raw HTML alone can open such
  // an element.
  const bool may_hold = std::any_of(block.begin(), block.end(), [](const Event& event) {
    return is_raw_html(event) && may_name_unknown_element(event.text);
  });
  if (!may_hold) {
    return;
  }
  // Whether a tag opens an element HTML does not know depends on the markup around it (inside
  // SVG or MathML it opens one of theirs), so the block's whole HTML is read.
  std::vector<markdown::RawHtmlPlacement> placements;
  const std::string html = markdown::render_html(block, placements);
  const std::vector<MarkupSpan> tags = unknown_element_tags(html);
  auto tag = tags.begin();
  for (const markdown::RawHtmlPlacement& placed : placements) {
    while (tag != tags.end() && tag->begin < placed.begin) {
      ++tag;
    }
    std::vector<MarkupSpan> inside;
    for (; tag != tags.end() && tag->begin < placed.end; ++tag) {
      inside.push_back({tag->begin - placed.begin, std::min(tag->end, placed.end) - placed.begin});
    }
    if (inside.empty()) {
      continue;
    }
    const std::size_t index = begin + placed.event;
    if (events.current()[index].kind == EventKind::InlineHtml) {
      // Inline HTML is one tag, kept as written: the renderer escapes it as text.
      events.edit(index).kind = EventKind::Text;
    } else if (auto prose = read_as_prose(events.current()[index], inside)) {
      splices.push_back({index, std::move(*prose)});
    } else {
      Event& event = events.edit(index);
      event.text = with_pieces_escaped(event.text, inside);
    }
  }
}

}  // namespace

std::optional<std::vector<Event>> with_tag_like_text_as_text(std::span<const Event> given) {
  EditedEvents events(given);
  for (const std::size_t index : inline_tags_that_are_text(given)) {
    events.edit(index).kind = EventKind::Text;
  }
  std::vector<Splice> splices;  // in event order
  // Top-level blocks, grouped as a preview page groups them: a start event at depth 0 opens
  // one, which its matching end closes; any other event at depth 0 is a block of its own.
  std::size_t depth = 0;
  std::size_t block_begin = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const EventKind kind = given[i].kind;
    if (kind == EventKind::Start) {
      if (depth++ == 0) {
        block_begin = i;
      }
      continue;
    }
    if (kind == EventKind::End && depth > 0) {
      --depth;
    } else if (depth == 0) {
      block_begin = i;
    }
    if (depth == 0) {
      unknown_element_tags_as_text(events, block_begin, i + 1, splices);
    }
  }
  if (depth > 0) {
    unknown_element_tags_as_text(events, block_begin, given.size(), splices);
  }
  if (splices.empty()) {
    return std::move(events).take();
  }
  const std::span<const Event> edited = events.current();
  std::vector<Event> out;
  out.reserve(edited.size());
  std::size_t copied = 0;
  for (Splice& splice : splices) {
    out.insert(out.end(), edited.begin() + copied, edited.begin() + splice.event);
    std::move(splice.events.begin(), splice.events.end(), std::back_inserter(out));
    copied = splice.event + 1;
  }
  out.insert(out.end(), edited.begin() + copied, edited.end());
  return out;
}

}  // namespace tessarine::converter
