// A book's Markdown through the event layer and the chapter split into chapter pages, as the EPUB
// builder writes them. Fails on broken event invariants, on a chapter page that is not
// well-formed (namespace-aware) XML, and on active content in a chapter: a script element, an
// event-handler attribute or a javascript: URL. The text is outside input (OCR output).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "converter/chapter_split.hpp"
#include "converter/page_templates.hpp"
#include "document/markdown/parser.hpp"
#include "finding.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "markdown/event_checks.hpp"

namespace {

using tessarine::fuzz::finding;

// Attributes whose value a reading system may load or follow as a URL.
constexpr std::array<std::string_view, 15> kUrlAttributes = {
    "href",     "src",    "action",  "formaction", "data",   "poster",  "background", "cite",
    "longdesc", "lowsrc", "dynsrc",  "codebase",   "usemap", "srcset",  "manifest"};

std::string lower(const xmlChar* name) {
  std::string text(reinterpret_cast<const char*>(name));
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Browsers drop tabs and line breaks anywhere in a URL and control characters and spaces around
// it, so "java\tscript:" and " javascript:" run script too.
bool is_javascript_url(std::string_view value) {
  std::string compact;
  for (unsigned char c : value) {
    if (c > 0x20) compact += static_cast<char>(std::tolower(c));
  }
  return compact.starts_with("javascript:");
}

std::string page_excerpt(const std::string& page) {
  constexpr std::size_t kLimit = 4000;
  return page.size() <= kLimit ? page : page.substr(0, kLimit) + "\n[...]";
}

void check_no_active_content(const xmlNode* node, const std::string& page) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (lower(node->name) == "script") finding("a script element in a chapter", page_excerpt(page));
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
      const std::string name = lower(attribute->name);
      if (name.starts_with("on")) finding("an event attribute in a chapter", page_excerpt(page));
      if (std::find(kUrlAttributes.begin(), kUrlAttributes.end(), name) == kUrlAttributes.end()) {
        continue;
      }
      xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
      const bool javascript =
          value != nullptr && is_javascript_url(reinterpret_cast<const char*>(value));
      xmlFree(value);
      if (javascript) finding("a javascript: URL in a chapter", page_excerpt(page));
    }
    check_no_active_content(node->children, page);
  }
}

void check_chapter_page(const std::string& page) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr) finding("libxml2 has no memory for a parser");
  // HUGE lifts libxml2's own nesting limit of 256, which deep but well-formed books pass.
  xmlDocPtr document = xmlCtxtReadMemory(
      context, page.data(), static_cast<int>(page.size()), "chapter.xhtml", "UTF-8",
      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (document == nullptr || !context->wellFormed || !context->nsWellFormed) {
    const xmlError* error = xmlCtxtGetLastError(context);
    std::string detail = error && error->message ? error->message : "(no parser message)";
    detail += page_excerpt(page);
    finding("a chapter page that is not well-formed XML", detail);
  }
  check_no_active_content(xmlDocGetRootElement(document), page);
  xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tessarine::fuzz::as_text(data, size);
  // The builder refuses a Markdown file that is not UTF-8 before it splits anything.
  if (!tessarine::infrastructure::is_valid_utf8(text)) return -1;

  const auto events = tessarine::markdown::parse(text);
  if (const auto sound = tessarine::markdown::testing::events_are_well_formed(text, events);
      !sound) {
    finding("broken event invariants", sound.message());
  }

  namespace book = tessarine::converter::epub_generator;
  for (const book::Chapter& chapter : book::split_into_chapters(text)) {
    if (chapter.level < 1 || chapter.level > 6) finding("a chapter level outside 1 to 6");
    check_chapter_page(book::generate_chapter_page(chapter.title, chapter.content));
  }
  return 0;
}
