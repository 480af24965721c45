// Makes rendered chapter HTML acceptable as XHTML: strips attributes e-book readers reject and
// self-closes void elements. Works on the text with regular expressions (those for attributes
// within each tag); never fails.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::converter::epub_generator {

// Removes loading, decoding, sizes, srcset, crossorigin, referrerpolicy, fetchpriority and data-*
// attributes from tags (text, code and comments that read like one keep every character), drops
// end tags of void elements and rewrites their start tags as "<name attrs />". Matching is
// case-sensitive; other text is left as is.
std::string html_to_xhtml(std::string_view html);

}  // namespace tessarine::converter::epub_generator
