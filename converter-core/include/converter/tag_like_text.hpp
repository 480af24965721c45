// Prose that looks like a tag reaches the Markdown parser as raw HTML: the generics of
// "std::vector<T>", "Vec<U>" or "Box<A>" that the OCR writes where a book sets them in the body
// font, and a tag the OCR left open where a page ends ("Note <u>underlined words"). This module
// decides which raw HTML of OCR text is markup, one rule for the direct book's chapters and the
// preview's blocks alike:
// - a tag of an element HTML does not know (html_markup.hpp) is text wherever it stands, inline
//   and in a raw HTML block; elements of SVG and MathML are known;
// - in inline content (a paragraph, a heading, a table cell), the start tag of an element HTML
//   knows is text unless its end tag follows in the same paragraph, heading or cell, or the
//   element is void ("<br>", "<img>"); inside SVG or MathML a start tag closed by "/>" is closed;
// - in inline content, an end tag of an element HTML does not know that closes nothing is text;
// - a raw HTML block whose every "<" opens such an unknown tag is prose that CommonMark took for
//   HTML because a line begins with a tag ("<Warning>" on a line of its own): it is read as the
//   Markdown it is with those tags escaped, so it becomes paragraphs like the prose around it.
// Everything else stays as written: inline HTML closed within its block ("H<sub>2</sub>O"), void
// elements, comments, and raw HTML blocks of known elements. Inline HTML in an image's
// description is not written (alt text is plain) and is left alone.
// Blocks are judged one top-level block at a time, so a block comes out the same whether it is
// rendered alone (a preview page's block) or within its chapter (the direct book).
// Pure; safe on any thread.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "document/markdown/events.hpp"

namespace tessarine::converter {

// The events with raw HTML that is text turned into text: an inline HTML event becomes a text
// event holding the tag as written (the renderer escapes it, and it counts as the block's plain
// text); a raw HTML block of prose becomes the events of its Markdown (each with the block's
// range); within any other raw HTML block each tag of an element HTML does not know is escaped.
// Nothing when no raw HTML is text. A block's HTML is parsed only when its raw HTML opens a tag
// name that HTML does not know.
std::optional<std::vector<markdown::Event>> with_tag_like_text_as_text(
    std::span<const markdown::Event> events);

}  // namespace tessarine::converter
