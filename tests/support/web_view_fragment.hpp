// How the preview editor's web view holds a block's HTML, and what the editor reads back from it
// when it saves a page: a small model over gumbo, which parses HTML as a browser does. Header
// only: it needs gumbo, which the shared support does not link.
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::testing {

// A block's HTML as the editor's web view holds it, read as the content of a body element, and
// what the editor reads back from it: the forms it saves (the tree written out again as the
// web view writes inner HTML) and the text a reader sees.
class WebViewFragment {
 public:
  enum class Form {
    Shown,    // as displayed
    Preview,  // each shown image's stored source back in place of its inline copy
    Export,   // the preview form without the editor's marks on images
  };

  explicit WebViewFragment(const std::string& html) : html_(html) {
    options_.fragment_context = GUMBO_TAG_BODY;
    output_ = gumbo_parse_with_options(&options_, html_.data(), html_.size());
  }
  WebViewFragment(const WebViewFragment&) = delete;
  WebViewFragment& operator=(const WebViewFragment&) = delete;
  ~WebViewFragment() { gumbo_destroy_output(&options_, output_); }

  std::string inner_html(Form form) const {
    std::string out;
    write_children(root(), form, out);
    return out;
  }

  // The text content, trimmed, as the editor stores a block's plain text.
  std::string text() const {
    std::string out;
    collect_text(root(), out);
    return std::string(infrastructure::trim(out));
  }

  // Every element's name in document order, as the web view names it.
  std::vector<std::string> elements() const {
    std::vector<std::string> names;
    collect_names(root(), names);
    return names;
  }

 private:
  const GumboNode& root() const { return *output_->root; }

  static std::string name_of(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
      return gumbo_normalized_tagname(element.tag);
    }
    GumboStringPiece tag = element.original_tag;
    gumbo_tag_from_original_text(&tag);
    return infrastructure::ascii_lower(std::string_view(tag.data, tag.length));
  }

  static void escape(std::string_view text, bool attribute, std::string& out) {
    for (const char c : text) {
      if (c == '&') {
        out += "&amp;";
      } else if (attribute && c == '"') {
        out += "&quot;";
      } else if (!attribute && c == '<') {
        out += "&lt;";
      } else if (!attribute && c == '>') {
        out += "&gt;";
      } else {
        out += c;
      }
    }
  }

  static void write_children(const GumboNode& node, Form form, std::string& out) {
    const GumboVector& children = node.v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      write(*static_cast<const GumboNode*>(children.data[i]), form, out);
    }
  }

  static void write(const GumboNode& node, Form form, std::string& out) {
    switch (node.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        escape(node.v.text.text, false, out);
        return;
      case GUMBO_NODE_COMMENT:
        out += fmt::format("<!--{}-->", node.v.text.text);
        return;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
      default:
        return;
    }
    const GumboElement& element = node.v.element;
    const std::string name = name_of(element);
    const GumboAttribute* stored_source =
        gumbo_get_attribute(&element.attributes, "data-export-src");
    out += "<" + name;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view key = attribute.name;
      std::string_view value = attribute.value;
      if (form != Form::Shown && name == "img") {
        if (key == "data-export-src") {
          continue;
        }
        if (key == "src" && stored_source != nullptr) {
          value = stored_source->value;
        }
        if (form == Form::Export && (key == "tabindex" || key.starts_with("data-preview-"))) {
          continue;
        }
      }
      out += fmt::format(" {}=\"", key);
      escape(value, true, out);
      out += '"';
    }
    out += '>';
    if (name == "img" || name == "br" || name == "hr" || name == "input" || name == "wbr") {
      return;
    }
    write_children(node, form, out);
    out += "</" + name + ">";
  }

  static void collect_text(const GumboNode& node, std::string& out) {
    if (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE) {
      const GumboVector& children = node.v.element.children;
      for (unsigned i = 0; i < children.length; ++i) {
        collect_text(*static_cast<const GumboNode*>(children.data[i]), out);
      }
    } else if (node.type != GUMBO_NODE_COMMENT && node.type != GUMBO_NODE_DOCUMENT) {
      out += node.v.text.text;
    }
  }

  static void collect_names(const GumboNode& node, std::vector<std::string>& names) {
    if (node.type != GUMBO_NODE_ELEMENT && node.type != GUMBO_NODE_TEMPLATE) {
      return;
    }
    const GumboVector& children = node.v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto& child = *static_cast<const GumboNode*>(children.data[i]);
      if (child.type == GUMBO_NODE_ELEMENT || child.type == GUMBO_NODE_TEMPLATE) {
        names.push_back(name_of(child.v.element));
      }
      collect_names(child, names);
    }
  }

  std::string html_;
  GumboOptions options_ = kGumboDefaultOptions;
  GumboOutput* output_ = nullptr;
};

// A page as the editor answers it to a save after showing it unchanged: every block's forms
// written out by the web view, and its text as the web view reads it. `page` is the answer of
// get_pdf_preview_page.
template <class Json>
Json page_saved_unchanged(Json page) {
  for (auto& block : page["blocks"]) {
    const WebViewFragment shown(block["preview_html"].template get<std::string>());
    const WebViewFragment exported(shown.inner_html(WebViewFragment::Form::Export));
    block["preview_html"] = shown.inner_html(WebViewFragment::Form::Preview);
    block["export_html"] = exported.inner_html(WebViewFragment::Form::Shown);
    block["plain_text"] = exported.text();
  }
  return page;
}

// The content of a chapter page's body.
inline std::string chapter_body(const std::string& xhtml) {
  const std::size_t open = xhtml.find('>', xhtml.find("<body"));
  return xhtml.substr(open + 1, xhtml.rfind("</body>") - open - 1);
}

}  // namespace tessarine::testing
