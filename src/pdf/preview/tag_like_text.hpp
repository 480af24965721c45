// Prose that looks like a tag, such as the generics of "std::vector<T>" or "List<String>" that
// the OCR writes where a book sets them in the body font, reaches the Markdown parser as inline
// HTML. A tag of an element HTML does not know is such prose (converter/html_markup.hpp): a
// block holds it as text, in its HTML and its plain text, as the book does, so the editor shows
// it, search finds it and a save keeps it.
// Pure; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::pdf::preview {

// The block's events with such tags as text: an inline HTML event holding one becomes a text
// event, and within a raw HTML block each one is escaped. Nothing when the block has none; its
// HTML is parsed only when its raw HTML opens a tag name that HTML does not know.
std::optional<std::vector<markdown::Event>> with_unknown_tags_as_text(
    std::span<const markdown::Event> events);

}  // namespace tessarine::pdf::preview
