/*
 * Builds XHTML pages by joining fixed markup around a title and, for chapters, ready-made content.
 * Titles are escaped here; chapter content is not.
 */
#include "converter/page_templates.hpp"

#include "converter/xml_characters.hpp"

namespace tessarine::converter::epub_generator {

namespace {

constexpr std::string_view kPageHeadBeforeTitle =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "    <meta charset=\"UTF-8\"/>\n"
    "    <title>";

constexpr std::string_view kPageHeadAfterTitle =
    "</title>\n"
    "    <link rel=\"stylesheet\" type=\"text/css\" href=\"stylesheet.css\"/>\n"
    "</head>\n"
    "<body>\n";

}  // namespace

// Makes text fit for element content. Each character is handled once, so the ampersand of a new
// entity is not escaped again. Quotes stay as they are, so the result is not meant for attribute
// values.
std::string escape_html_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : without_forbidden_xml_characters(std::string(text))) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string generate_title_page(std::string_view title) {
  const std::string escaped = escape_html_text(title);
  std::string page(kPageHeadBeforeTitle);
  page += escaped;
  page += kPageHeadAfterTitle;
  page +=
      "    <div class=\"title-page\" style=\"text-align: center; padding-top: 30%;\">\n"
      "        <h1 style=\"font-size: 2em; margin-bottom: 1em;\">";
  page += escaped;
  page +=
      "</h1>\n"
      "        <p style=\"margin-top: 3em; font-size: 0.85em; color: #666;\">\n"
      "            Converted by Morrowleaf<br/>\n"
      "        </p>\n"
      "    </div>\n"
      "</body>\n"
      "</html>";
  return page;
}

// The content goes in unchanged and must already be well-formed markup for the body.
std::string generate_chapter_page(std::string_view title, std::string_view content) {
  std::string page(kPageHeadBeforeTitle);
  // The extra 160 bytes cover the fixed markup after the title; escaping may lengthen the title,
  // and the string then grows as needed.
  page.reserve(page.size() + title.size() + content.size() + 160);
  page += escape_html_text(title);
  page += kPageHeadAfterTitle;
  page += content;
  page += "\n</body>\n</html>";
  return page;
}

}  // namespace tessarine::converter::epub_generator
