// Paragraphs that hold nothing but pictures. The book indents every paragraph but the first,
// while a picture may take the column's whole width: indented, a full-width figure would be
// pushed past the column's right edge and cut off.
// Pure functions; safe on any thread; never fail.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::converter::epub_generator {

// `html` with every paragraph whose content is only pictures (img elements, with white space or
// line breaks between them) set to no indentation by a style attribute on its start tag. A
// paragraph that already carries a style attribute, holds anything else or is not closed by
// "</p>" stays as it is; everything else is copied byte for byte.
std::string unindented_picture_paragraphs(std::string_view html);

}  // namespace tessarine::converter::epub_generator
