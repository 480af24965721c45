// The preview sanitiser on any text, judged by an HTML5 parser as the editor's web view reads it:
// what it leaves holds no script-like element, event or srcdoc attribute, or script URL, and
// it passes the page-save check (one more pass changes nothing). The text is outside input.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

#include "finding.hpp"
#include "infrastructure/text/utf8_check.hpp"
#include "pdf/preview/html_sanitizer.hpp"

using tessarine::fuzz::finding;

namespace {

// A URL's start as a browser's URL parser reads it: leading spaces and control characters
// dropped, tabs and line breaks anywhere dropped, letters compared in any case.
std::string url_head(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if ((out.empty() && c <= 0x20) || c == '\t' || c == '\n' || c == '\r')
      continue;
    out += static_cast<char>(std::tolower(c));
    if (out.size() == 20)
      break;
  }
  return out;
}

bool is_script_url(std::string_view value) {
  const std::string head = url_head(value);
  return head.starts_with("javascript:") || head.starts_with("data:text/html") ||
         head.starts_with("data:image/svg+xml");
}

std::optional<std::string> active_content(const GumboNode* root) {
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
      continue;
    const GumboElement& element = node->v.element;
    switch (element.tag) {
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_OBJECT:
      case GUMBO_TAG_EMBED:
      case GUMBO_TAG_BASE:
        return std::string("a ") + gumbo_normalized_tagname(element.tag) + " element";
      default:
        break;
    }
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view name = attribute->name;
      if (name.size() > 2 && (name[0] == 'o' || name[0] == 'O') &&
          (name[1] == 'n' || name[1] == 'N')) {
        return "an attribute " + std::string(name);
      }
      // An empty srcdoc is an empty document.
      if (name == "srcdoc" && *attribute->value != '\0')
        return "a srcdoc document";
      if ((name == "src" || name == "href" || name == "xlink:href") &&
          is_script_url(attribute->value)) {
        return "a script URL in " + std::string(name);
      }
    }
    for (unsigned i = 0; i < element.children.length; ++i)
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tessarine::fuzz::as_text(data, size);
  // Block HTML is decoded JSON or Markdown that was checked as UTF-8 when it was read.
  if (!tessarine::infrastructure::is_valid_utf8(text))
    return -1;
  namespace preview = tessarine::pdf::preview;
  const auto cleaned = preview::sanitize_preview_html_until_stable(text);
  if (!cleaned)
    return 0;  // refused with an error (a rule hit PCRE2's limits, or the text kept
               // changing pass after pass): nothing is kept
  const std::string& clean = *cleaned;
  if (preview::sanitize_preview_html(clean) != clean)
    finding("a cleaned block that the page-save check would refuse", clean);

  // The web view's tokenizer reads a NUL as U+FFFD (so "<p \0onclick=x>" has no event
  // attribute); this parser drops it instead, so hand it what the web view sees.
  std::string as_read;
  for (char c : clean) {
    if (c == '\0')
      as_read += "\xEF\xBF\xBD";
    else
      as_read += c;
  }
  GumboOutput* output =
      gumbo_parse_with_options(&kGumboDefaultOptions, as_read.data(), as_read.size());
  const auto fault = active_content(output->root);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  if (fault)
    finding("active content after cleaning: " + *fault, clean);
  return 0;
}
