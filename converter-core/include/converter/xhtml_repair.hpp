// Turns any chapter HTML into a well-formed, inert XHTML body. Chapter text carries raw HTML from
// OCR, so it may be broken markup or hostile; e-book readers parse pages as XML and give up on
// the first error. Pure functions; safe on any thread; never fail.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::converter::epub_generator {

// Parses `html` as the content of an HTML body, the way a browser would, and writes it back as
// XHTML: lower-case names, quoted attributes (a value-less one gets its name as value), void
// elements as "<name ... />", entities decoded and text escaped. Elements HTML does not know (such
// as the "<int>" of "vector<int>") are written back as the text they were; what would run code
// or load from outside (active_content.hpp) is dropped (the content of such an element other
// than a closed script stays); a raw-text element left open (html_markup.hpp) is written as its
// text alone; comments are kept with "--" broken up; characters XML forbids are dropped.
std::string repair_as_xhtml(std::string_view html);

// A chapter's rendered HTML as it goes into its page: html_to_xhtml's passes and the characters
// XML forbids dropped; when that is still not well-formed XML, or it could run code or load
// something from outside, the active markup and the start tags of open raw texts are cut out
// (html_markup.hpp) and what is still not well-formed is repaired with repair_as_xhtml.
// Well-formed, inert chapters keep the passes' output.
std::string chapter_body_xhtml(std::string_view html);

}  // namespace tessarine::converter::epub_generator
