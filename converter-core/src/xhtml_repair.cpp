#include "converter/xhtml_repair.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include <gumbo.h>

#include "converter/active_content.hpp"
#include "converter/html_markup.hpp"
#include "converter/html_to_xhtml.hpp"
#include "converter/xhtml_check.hpp"
#include "converter/xml_characters.hpp"
#include "document/markdown/html_renderer.hpp"
#include "gumbo_fragment.hpp"
#include "markup_cut.hpp"

namespace tessarine::converter::epub_generator {

namespace {

constexpr std::string_view kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr std::string_view kMathMlNamespace = "http://www.w3.org/1998/Math/MathML";
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

// Elements nested deeper than this below the body are written without their tags (their content
// stays): XML readers commonly refuse documents nested more than 256 levels deep.
constexpr std::size_t kMaxDepth = 200;

std::string_view namespace_uri(GumboNamespaceEnum space) {
  switch (space) {
    case GUMBO_NAMESPACE_SVG:
      return kSvgNamespace;
    case GUMBO_NAMESPACE_MATHML:
      return kMathMlNamespace;
    case GUMBO_NAMESPACE_HTML:
      break;
  }
  return kXhtmlNamespace;
}

// A name XML accepts without a namespace prefix; kept to ASCII, which covers HTML's names.
bool is_plain_xml_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  const auto first = static_cast<unsigned char>(name.front());
  if (!std::isalpha(first) && first != '_') {
    return false;
  }
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && byte != '_' && byte != '-' && byte != '.') {
      return false;
    }
  }
  return true;
}

std::string_view piece(const GumboStringPiece& text) {
  return text.data == nullptr ? std::string_view{} : std::string_view(text.data, text.length);
}

// The element's XML name, or nullopt for an element to be written back as text.
std::optional<std::string> element_name(const GumboElement& element) {
  if (is_unknown_html_element(element)) {
    return std::nullopt;
  }
  if (element.tag_namespace == GUMBO_NAMESPACE_HTML) {
    return std::string(gumbo_normalized_tagname(element.tag));
  }
  std::string name = element.tag == GUMBO_TAG_UNKNOWN
                         ? source_tag_name(element.original_tag)
                         : std::string(gumbo_normalized_tagname(element.tag));
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    const GumboStringPiece lower{name.data(), name.size()};
    if (const char* adjusted = gumbo_normalize_svg_tagname(&lower)) {
      name = adjusted;
    }
  }
  if (!is_plain_xml_name(name)) {
    return std::nullopt;
  }
  return name;
}

// XML forbids "--" inside a comment and a comment ending in "-".
void append_comment(std::string_view text, std::string& out) {
  std::string body(text);
  for (auto at = body.find("--"); at != std::string::npos; at = body.find("--", at)) {
    body.insert(at + 1, " ");
  }
  if (!body.empty() && body.back() == '-') {
    body += ' ';
  }
  out += "<!--";
  out += body;
  out += "-->";
}

struct NamedAttribute {
  std::string name;
  bool needs_xlink = false;
};

// The attribute's XML name; nullopt for namespace declarations (written by the element
// itself) and names XML or an undeclared prefix would reject.
std::optional<NamedAttribute> attribute_name(const GumboAttribute& attribute) {
  std::string_view name = attribute.name;
  if (const auto colon = name.find(':');
      attribute.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE && colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      if (!is_plain_xml_name(name)) {
        return std::nullopt;
      }
      return NamedAttribute{"xlink:" + std::string(name), true};
    case GUMBO_ATTR_NAMESPACE_XML:
      if (!is_plain_xml_name(name)) {
        return std::nullopt;
      }
      return NamedAttribute{"xml:" + std::string(name)};
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::nullopt;
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  if (name.starts_with("xml:") && is_plain_xml_name(name.substr(4))) {
    return NamedAttribute{std::string(name)};
  }
  if (name == "xmlns" || !is_plain_xml_name(name)) {
    return std::nullopt;
  }
  return NamedAttribute{std::string(name)};
}

void append_attributes(const GumboElement& element, std::string& out) {
  bool needs_xlink = false;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
    const auto named = attribute_name(attribute);
    if (!named || is_active_attribute(attribute.name, attribute.value)) {
      continue;
    }
    needs_xlink = needs_xlink || named->needs_xlink;
    out += ' ';
    out += named->name;
    out += "=\"";
    // XHTML writes a minimised attribute (<td nowrap>) with its name as its value. Gumbo points
    // the source value of such an attribute at its name.
    const bool minimised =
        attribute.value[0] == '\0' && attribute.original_value.data == attribute.original_name.data;
    markdown::append_escaped(minimised ? std::string_view(named->name) : attribute.value, out);
    out += '"';
  }
  if (needs_xlink) {
    out += " xmlns:xlink=\"";
    out += kXlinkNamespace;
    out += '"';
  }
}

// An element whose children are being written, and what closes it.
struct OpenElement {
  const GumboVector* children;
  unsigned next_child = 0;
  std::string closing;
  GumboNamespaceEnum space = GUMBO_NAMESPACE_HTML;
};

// Writes the element's start tag (or, for an element written back as text, its source text).
// Returns the element to descend into, or nullopt when it is complete or dropped.
std::optional<OpenElement> start_element(const GumboElement& element,
                                         GumboNamespaceEnum parent_space, std::size_t depth,
                                         std::string& out) {
  const auto name = element_name(element);
  if (!name) {
    markdown::append_escaped(piece(element.original_tag), out);
    std::string closing;
    // The source end tag is the element's own only when it names it: a "</p>" that closed an
    // unknown element stays the paragraph's.
    if (!piece(element.original_end_tag).empty() &&
        source_tag_name(element.original_end_tag) == source_tag_name(element.original_tag)) {
      markdown::append_escaped(piece(element.original_end_tag), closing);
    }
    return OpenElement{&element.children, 0, std::move(closing), parent_space};
  }
  // An open raw text that the cutting left (past its budget) is the rest of the chapter: its
  // words stay as text that a reader sees, rather than going with a script or hiding in a style.
  const bool script = is_script_element(*name);
  const bool open_raw_text =
      (script || (element.tag_namespace == GUMBO_NAMESPACE_HTML && reads_raw_text(*name))) &&
      source_tag_name(element.original_end_tag) != *name;
  if (is_active_element(*name) || open_raw_text || depth > kMaxDepth) {
    // A closed script goes with its text; anything else keeps its content without its tags.
    if (script && !open_raw_text) {
      return std::nullopt;
    }
    return OpenElement{&element.children, 0, "", parent_space};
  }
  out += '<';
  out += *name;
  if (element.tag_namespace != parent_space) {
    out += " xmlns=\"";
    out += namespace_uri(element.tag_namespace);
    out += '"';
  }
  append_attributes(element, out);
  const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
  if (element.children.length == 0) {
    if (!html || is_void_element(element.tag)) {
      out += " />";
    } else {
      out += "></" + *name + ">";
    }
    return std::nullopt;
  }
  out += '>';
  return OpenElement{&element.children, 0, "</" + *name + ">", element.tag_namespace};
}

// Depth-first without recursion, so that deeply nested markup cannot exhaust the stack.
std::string write_xhtml(const GumboNode& fragment_root) {
  std::string out;
  std::vector<OpenElement> open;
  open.push_back({&fragment_root.v.element.children, 0, "", GUMBO_NAMESPACE_HTML});
  while (!open.empty()) {
    OpenElement& top = open.back();
    if (top.next_child == top.children->length) {
      out += top.closing;
      open.pop_back();
      continue;
    }
    const auto& node = *static_cast<const GumboNode*>(top.children->data[top.next_child++]);
    const GumboNamespaceEnum space = top.space;
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        markdown::append_escaped(node.v.text.text, out);
        break;
      case GUMBO_NODE_COMMENT:
        append_comment(node.v.text.text, out);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        if (auto child = start_element(node.v.element, space, open.size(), out)) {
          open.push_back(std::move(*child));
        }
        break;
      case GUMBO_NODE_DOCUMENT:
        break;
    }
  }
  return out;
}

std::string xhtml_of(const GumboNode& fragment_root) {
  return without_forbidden_xml_characters(write_xhtml(fragment_root));
}

}  // namespace

std::string repair_as_xhtml(std::string_view html) {
  return xhtml_of(BodyFragment(html).root());
}

std::string chapter_body_xhtml(std::string_view html) {
  std::string body = without_forbidden_xml_characters(html_to_xhtml(html));
  if (is_inert_well_formed_body(body)) {
    return body;
  }
  // What runs or loads from outside, and the start tag of an open raw text, go first, where
  // the parser finds them: repaired whole, an unclosed iframe or style would make the rest of
  // the chapter its raw text.
  MarkupCut cut(body);
  if (cut.text() != body && is_inert_well_formed_body(cut.text())) {
    return std::move(cut).take_text();
  }
  if (const GumboNode* parsed = cut.parse()) {
    return xhtml_of(*parsed);
  }
  return repair_as_xhtml(cut.text());
}

}  // namespace tessarine::converter::epub_generator
