// The XHTML pages of a book: the title page and the chapter page around a chapter's body.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::converter::epub_generator {

// Replaces "&", "<" and ">" by their entities and drops the characters XML forbids.
std::string escape_html_text(std::string_view text);

// The title page, the title escaped in its two places.
std::string generate_title_page(std::string_view title);

// A chapter page: the escaped title in the head, `content` (XHTML) unchanged in the body.
std::string generate_chapter_page(std::string_view title, std::string_view content);

}  // namespace tessarine::converter::epub_generator
