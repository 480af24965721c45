// Markup as an HTML parser reads it (gumbo, parsing the text as the content of a body element,
// the way a browser would): elements and their decoded attribute values. Text is never markup,
// so the words of "&lt;iframe src=&quot;javascript:x&quot;&gt;" count for nothing here.
// Pure functions; safe on any thread; never fail (any text parses).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::converter {

struct MarkupAttribute {
  std::string_view name;   // lower-case, as the parser named it (xlink:href for SVG links)
  std::string_view value;  // character references decoded
};

struct MarkupElement {
  std::string_view name;  // lower-case; the tag's own name for elements HTML does not know
  std::span<const MarkupAttribute> attributes;
};

// Bytes [begin, end) of a markup text.
struct MarkupSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool operator==(const MarkupSpan&) const = default;
};

// True when `test` holds for an element of `html`; stops at the first such element.
bool any_element(std::string_view html, const std::function<bool(const MarkupElement&)>& test);

// `html` with every attribute that `drop` picks (given its element's name) cut out where the
// parser finds it, with the white space before it; everything else stays byte for byte. Cutting
// one of an element's repeated attributes makes the next one count, so the text is parsed again
// until nothing is picked, within the budget of without_active_markup_or_open_raw_text.
std::string without_attributes(
    std::string_view html,
    const std::function<bool(std::string_view element, const MarkupAttribute&)>& drop);

// Where `html` writes the tags of elements HTML does not know, as the parser finds them, in
// order: each such element's start tag, and its end tag when that names it (an end tag of
// another element may close it). Such an element is text that looks like a tag, as the "<int>"
// of "vector<int>", and repair_as_xhtml (xhtml_repair.hpp) writes these tags back as text;
// elements of SVG and MathML count as known.
std::vector<MarkupSpan> unknown_element_tags(std::string_view html);

// False when every "<" of `html` that a letter follows opens a tag name HTML knows (in any
// letter case), so that unknown_element_tags would find nothing; a parse can then be skipped.
bool may_name_unknown_element(std::string_view html) noexcept;

// style, textarea, title, xmp, noembed, noframes or plaintext (`name` lower-case, as the parser
// names elements): HTML elements whose content the parser reads as text up to the element's own
// end tag (script and iframe read so too). Left open, such an element takes the rest of the
// text as its own.
bool reads_raw_text(std::string_view name) noexcept;

// `html` with what runs code or loads something from outside the book (active_content.hpp) cut
// out where the parser finds it: such an element's tags (a script's or iframe's raw-text content
// goes with them when its end tag is written; other elements keep their content), and such an
// attribute with its value. The start tag of an element that reads raw text (reads_raw_text)
// goes too when its own end tag is not written, so the rest of the text stays markup.
// Everything else stays byte for byte. Cutting can bring pieces together into new markup
// ("<<meta>iframe>"), and each open raw text hides what follows it from the parser, so the
// text is parsed again until nothing is found, while the parses have read less than 4 MiB plus
// 16 times the text: past that the text is left as it is then (the repair still makes it inert
// and well-formed, and shows an open raw text as text), so that hostile text cannot cost a
// parse of the whole chapter per element.
std::string without_active_markup_or_open_raw_text(std::string_view html);

}  // namespace tessarine::converter
