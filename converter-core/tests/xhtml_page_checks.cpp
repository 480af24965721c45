/*
 * Parses a page with libxml2 and reports the first fault as text, or nullopt for none.
 * Well-formedness comes first, because the search for active content needs a complete tree. That
 * search walks the elements in document order, looking at each element's name, then its
 * attributes, then its children.
 */
#include "xhtml_page_checks.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace tessarine::converter::epub_testing {
namespace {

// Attributes whose value a reading system may load or follow as a URL.
constexpr std::array<std::string_view, 15> kUrlAttributes = {
    "href",     "src",    "action", "formaction", "data",   "poster", "background", "cite",
    "longdesc", "lowsrc", "dynsrc", "codebase",   "usemap", "srcset", "manifest"};

std::string lower(const xmlChar* name) {
  std::string text(reinterpret_cast<const char*>(name));
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Browsers drop tabs and line breaks anywhere in a URL and control characters and spaces around
// it, so "java\tscript:" and " javascript:" run script too.
bool is_javascript_url(std::string_view value) {
  // Keeps only bytes above 0x20, in lower case: " JaVa\tScript:alert(1)" becomes
  // "javascript:alert(1)". Reading them as unsigned char keeps bytes of non-ASCII characters from
  // turning negative and being dropped.
  std::string compact;
  for (unsigned char c : value) {
    if (c > 0x20)
      compact += static_cast<char>(std::tolower(c));
  }
  return compact.starts_with("javascript:");
}

// Takes the first node of a sibling list, loops over the siblings and recurses into children, so
// the recursion is as deep as the page's nesting. A null node, as for an element without children,
// gives nullopt.
std::optional<std::string> active_content(const xmlNode* node) {
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE)
      continue;
    // libxml2 keeps a namespace prefix apart from the name, so svg:script is caught as "script",
    // and xlink:href below as "href".
    const std::string element = lower(node->name);
    if (element == "script")
      return "a script element";
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
      const std::string name = lower(attribute->name);
      if (name.starts_with("on"))
        return "an event attribute " + name + " on " + element;
      if (std::find(kUrlAttributes.begin(), kUrlAttributes.end(), name) == kUrlAttributes.end()) {
        continue;
      }
      xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
      const bool javascript =
          value != nullptr && is_javascript_url(reinterpret_cast<const char*>(value));
      // The string is a fresh allocation, freed before either way out; the message needs only the
      // names.
      xmlFree(value);
      if (javascript)
        return "a javascript: URL in " + name + " of " + element;
    }
    if (auto found = active_content(node->children))
      return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> xhtml_page_fault(std::string_view page) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr)
    return "no memory for an XML parser";
  // HUGE lifts libxml2's own nesting limit of 256, which deep but well-formed books pass.
  xmlDocPtr document =
      xmlCtxtReadMemory(context, page.data(), static_cast<int>(page.size()), "page.xhtml", "UTF-8",
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  std::optional<std::string> fault;
  // An undeclared prefix, as in <svg:rect/>, can still yield a document, so the namespace flag is
  // tested as well.
  if (document == nullptr || !context->wellFormed || !context->nsWellFormed) {
    // The error belongs to the context, so its message is copied before the context is freed.
    const xmlError* error = xmlCtxtGetLastError(context);
    fault = "not well-formed XML: ";
    *fault += error && error->message ? error->message : "(no parser message)";
  } else {
    fault = active_content(xmlDocGetRootElement(document));
  }
  xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return fault;
}

}  // namespace tessarine::converter::epub_testing
