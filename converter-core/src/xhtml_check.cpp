#include "converter/xhtml_check.hpp"

#include <climits>
#include <memory>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "converter/active_content.hpp"

namespace tessarine::converter {

namespace {

// The body sits in its page as here, so that the nesting depth counts as a reader counts it.
constexpr std::string_view kBodyStart = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
constexpr std::string_view kBodyEnd = "</body></html>";

std::string_view text_of(const xmlChar* text) {
  return text == nullptr ? std::string_view{} : reinterpret_cast<const char*>(text);
}

bool is_active(const xmlNode* element) {
  const std::string_view name = text_of(element->name);
  if (is_active_element(name)) {
    return true;
  }
  for (const xmlAttr* attribute = element->properties; attribute != nullptr;
       attribute = attribute->next) {
    std::unique_ptr<xmlChar, decltype(xmlFree)> value(
        xmlNodeListGetString(element->doc, attribute->children, 1), xmlFree);
    if (is_active_attribute(text_of(attribute->name), text_of(value.get()))) {
      return true;
    }
  }
  return false;
}

// Iterative, so that deeply nested OCR markup cannot exhaust the stack.
bool has_active_content(const xmlNode* root) {
  const xmlNode* node = root;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE && is_active(node)) {
      return true;
    }
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node != root && node->next == nullptr) {
      node = node->parent;
    }
    if (node == nullptr || node == root) {
      return false;
    }
    node = node->next;
  }
  return false;
}

}  // namespace

bool is_inert_well_formed_body(std::string_view body) {
  [[maybe_unused]] static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();

  std::string document;
  document.reserve(kBodyStart.size() + body.size() + kBodyEnd.size());
  document += kBodyStart;
  document += body;
  document += kBodyEnd;
  if (document.size() > static_cast<std::size_t>(INT_MAX)) {
    return false;
  }

  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> context(xmlNewParserCtxt(),
                                                                       &xmlFreeParserCtxt);
  if (!context) {
    return false;
  }
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(
      xmlCtxtReadMemory(context.get(), document.data(), static_cast<int>(document.size()), nullptr,
                        "UTF-8",
                        // The parser's default limits (such as 256 levels of nesting) are those
                        // of many readers, so a body beyond them counts as not well-formed.
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!parsed || context->wellFormed == 0 || context->nsWellFormed == 0) {
    return false;
  }
  return !has_active_content(xmlDocGetRootElement(parsed.get()));
}

}  // namespace tessarine::converter
