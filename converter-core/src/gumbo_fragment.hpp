// Parsing chapter markup with gumbo as the content of a body element, and reading tag names from
// its source text. Internal to the converter.
#pragma once

#include <string>
#include <string_view>

#include <gumbo.h>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::converter {

// A parse of `html` as the content of a body element; the source pieces of its nodes point into
// `html`, which must outlive it.
class BodyFragment {
 public:
  explicit BodyFragment(std::string_view html)
      : output_(gumbo_parse_with_options(&options(), html.data(), html.size())) {}
  BodyFragment(const BodyFragment&) = delete;
  BodyFragment& operator=(const BodyFragment&) = delete;
  ~BodyFragment() { gumbo_destroy_output(&options(), output_); }

  const GumboNode& root() const { return *output_->root; }

 private:
  static const GumboOptions& options() {
    static const GumboOptions fragment = [] {
      GumboOptions options = kGumboDefaultOptions;
      options.fragment_context = GUMBO_TAG_BODY;
      options.fragment_namespace = GUMBO_NAMESPACE_HTML;
      options.max_errors = 0;  // only the tree is wanted
      return options;
    }();
    return fragment;
  }

  GumboOutput* output_;
};

// An element HTML does not know, such as the "<int>" of "vector<int>": text that looks like a
// tag. Elements of SVG and MathML are known by their namespace.
inline bool is_unknown_html_element(const GumboElement& element) {
  return element.tag_namespace == GUMBO_NAMESPACE_HTML && element.tag == GUMBO_TAG_UNKNOWN;
}

// An element that has no content and no end tag in HTML (<br>, <img>, ...).
inline bool is_void_element(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// The tag name written in a start or end tag's source text, lower-cased ("" for an empty piece).
inline std::string source_tag_name(const GumboStringPiece& tag) {
  GumboStringPiece name = tag;
  if (name.data == nullptr || name.length < 2) {
    return {};
  }
  gumbo_tag_from_original_text(&name);
  return infrastructure::ascii_lower(std::string_view(name.data, name.length));
}

}  // namespace tessarine::converter
