#include "converter/html_markup.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <gumbo.h>

#include "converter/active_content.hpp"
#include "gumbo_fragment.hpp"
#include "infrastructure/text/ascii.hpp"
#include "markup_cut.hpp"

namespace tessarine::converter {

namespace {

using infrastructure::is_ascii_letter;
using infrastructure::is_html_space;

// Visits every element below `root` in document order, without recursion (nesting is the
// text's to choose).
template <class Visit>
void for_each_element(const GumboNode& root, Visit visit) {
  std::vector<const GumboNode*> pending{&root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
      continue;
    }
    if (node != &root && !visit(node->v.element)) {
      return;
    }
    const GumboVector& children = node->v.element.children;
    for (unsigned i = children.length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
}

std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    return gumbo_normalized_tagname(element.tag);
  }
  return source_tag_name(element.original_tag);
}

// A piece of the text to cut out: [begin, end). `spaced` marks a cut that took the white space
// in front of an attribute along, so a space goes back when a name would follow it directly.
struct Cut {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool spaced = false;
};

// The offset of a source piece, when it lies within the text.
std::optional<std::size_t> offset_in(std::string_view html, const GumboStringPiece& piece) {
  if (piece.data == nullptr || piece.length == 0 || piece.data < html.data() ||
      piece.data + piece.length > html.data() + html.size()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(piece.data - html.data());
}

// The attribute with its value and the white space before it.
std::optional<Cut> attribute_cut(std::string_view html, const GumboAttribute& attribute) {
  const auto name = offset_in(html, attribute.original_name);
  if (!name) {
    return std::nullopt;
  }
  std::size_t end = *name + attribute.original_name.length;
  if (const auto value = offset_in(html, attribute.original_value)) {
    end = std::max(end, *value + attribute.original_value.length);
  }
  std::size_t begin = *name;
  while (begin > 0 && is_html_space(html[begin - 1])) {
    --begin;
  }
  return Cut{begin, end, begin != *name};
}

// How much text the parses of one cutting may read before the text is left as it is then.
std::size_t reparse_budget(std::size_t size) {
  return (std::size_t{4} << 20) + 16 * size;
}

class CutFinder {
 public:
  explicit CutFinder(std::string_view html) : html_(html) {}

  std::vector<Cut> find(const GumboNode& root) {
    for_each_element(root, [this](const GumboElement& element) {
      visit(element);
      return true;
    });
    return std::move(cuts_);
  }

 private:
  std::optional<std::size_t> offset_of(const GumboStringPiece& piece) const {
    return offset_in(html_, piece);
  }

  void visit(const GumboElement& element) {
    const std::string name = element_name(element);
    if (is_active_element(name)) {
      cut_element(element, name, is_script_element(name) || element.tag == GUMBO_TAG_IFRAME);
      return;
    }
    if (element.tag_namespace == GUMBO_NAMESPACE_HTML && reads_raw_text(name) &&
        !own_end_tag(element, name)) {
      cut_start_tag(element);
      return;
    }
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
      if (is_active_attribute(attribute.name, attribute.value)) {
        cut_attribute(attribute);
      }
    }
  }

  // The start tag and the element's own end tag; with `whole`, everything between them too
  // (raw text that no reader shows), but only when the end tag is written: without it the rest
  // of the text would go.
  void cut_element(const GumboElement& element, const std::string& name, bool whole) {
    const auto start = offset_of(element.original_tag);
    if (!start) {
      return;
    }
    const std::size_t start_end = *start + element.original_tag.length;
    const auto end = own_end_tag(element, name);
    if (!end || *end < start_end) {
      cuts_.push_back({*start, start_end});
      return;
    }
    const std::size_t end_end = *end + element.original_end_tag.length;
    if (whole) {
      cuts_.push_back({*start, end_end});
    } else {
      cuts_.push_back({*start, start_end});
      cuts_.push_back({*end, end_end});
    }
  }

  // Where the element's own end tag is written (an end tag of another element may close it).
  std::optional<std::size_t> own_end_tag(const GumboElement& element,
                                         const std::string& name) const {
    return source_tag_name(element.original_end_tag) == name ? offset_of(element.original_end_tag)
                                                             : std::nullopt;
  }

  void cut_start_tag(const GumboElement& element) {
    if (const auto start = offset_of(element.original_tag)) {
      cuts_.push_back({*start, *start + element.original_tag.length});
    }
  }

  void cut_attribute(const GumboAttribute& attribute) {
    if (const auto cut = attribute_cut(html_, attribute)) {
      cuts_.push_back(*cut);
    }
  }

  std::string_view html_;
  std::vector<Cut> cuts_;
};

std::string apply_cuts(std::string_view html, std::vector<Cut> cuts) {
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  for (const Cut& cut : cuts) {
    if (cut.end <= copied) {
      continue;  // inside a cut already made
    }
    const std::size_t begin = std::max(cut.begin, copied);
    out.append(html.substr(copied, begin - copied));
    copied = cut.end;
    const bool name_follows = copied < html.size() && !is_html_space(html[copied]) &&
                              html[copied] != '/' && html[copied] != '>';
    if (cut.spaced && name_follows) {
      out += ' ';
    }
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace

bool any_element(std::string_view html, const std::function<bool(const MarkupElement&)>& test) {
  const BodyFragment fragment(html);
  bool found = false;
  std::vector<MarkupAttribute> attributes;
  for_each_element(fragment.root(), [&](const GumboElement& element) {
    const std::string name = element_name(element);
    attributes.clear();
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
      attributes.push_back({attribute.name, attribute.value});
    }
    found = test(MarkupElement{name, attributes});
    return !found;
  });
  return found;
}

std::vector<MarkupSpan> unknown_element_tags(std::string_view html) {
  const BodyFragment fragment(html);
  std::vector<MarkupSpan> tags;
  const auto add = [&](const GumboStringPiece& tag) {
    if (const auto begin = offset_in(html, tag)) {
      tags.push_back({*begin, *begin + tag.length});
    }
  };
  for_each_element(fragment.root(), [&](const GumboElement& element) {
    if (is_unknown_html_element(element)) {
      add(element.original_tag);
      if (source_tag_name(element.original_end_tag) == source_tag_name(element.original_tag)) {
        add(element.original_end_tag);
      }
    }
    return true;
  });
  // An end tag follows the start tags of the elements inside its own.
  std::sort(tags.begin(), tags.end(),
            [](const MarkupSpan& a, const MarkupSpan& b) { return a.begin < b.begin; });
  return tags;
}

bool may_name_unknown_element(std::string_view html) noexcept {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const std::size_t begin = at + 1;
    if (begin == html.size() || !is_ascii_letter(html[begin])) {
      continue;
    }
    // The tokenizer ends a tag name at white space, "/" or ">".
    std::size_t end = begin;
    while (end < html.size() && !is_html_space(html[end]) && html[end] != '/' && html[end] != '>') {
      ++end;
    }
    if (gumbo_tagn_enum(html.data() + begin, static_cast<unsigned>(end - begin)) ==
        GUMBO_TAG_UNKNOWN) {
      return true;
    }
  }
  return false;
}

bool reads_raw_text(std::string_view name) noexcept {
  return name == "style" || name == "textarea" || name == "title" || name == "xmp" ||
         name == "noembed" || name == "noframes" || name == "plaintext";
}

MarkupCut::MarkupCut(std::string_view html) : text_(html) {
  // A chapter that mentions "<title>" a few dozen times in prose takes as many parses; a hostile
  // one with thousands stops here.
  const std::size_t budget = reparse_budget(html.size());
  for (std::size_t parsed = 0; parsed < budget; parsed += text_.size()) {
    parse_.emplace(text_);
    std::vector<Cut> cuts = CutFinder(text_).find(parse_->root());
    if (cuts.empty()) {
      return;
    }
    parse_.reset();
    text_ = apply_cuts(text_, std::move(cuts));
  }
}

std::string MarkupCut::take_text() && {
  parse_.reset();
  return std::move(text_);
}

std::string without_active_markup_or_open_raw_text(std::string_view html) {
  return MarkupCut(html).take_text();
}

std::string without_attributes(
    std::string_view html,
    const std::function<bool(std::string_view element, const MarkupAttribute&)>& drop) {
  std::string text(html);
  const std::size_t budget = reparse_budget(html.size());
  for (std::size_t parsed = 0; parsed < budget; parsed += text.size()) {
    std::vector<Cut> cuts;
    {
      const BodyFragment fragment(text);
      for_each_element(fragment.root(), [&](const GumboElement& element) {
        const std::string name = element_name(element);
        for (unsigned i = 0; i < element.attributes.length; ++i) {
          const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
          if (drop(name, MarkupAttribute{attribute.name, attribute.value})) {
            if (const auto cut = attribute_cut(text, attribute)) {
              cuts.push_back(*cut);
            }
          }
        }
        return true;
      });
    }
    if (cuts.empty()) {
      break;
    }
    text = apply_cuts(text, std::move(cuts));
  }
  return text;
}

}  // namespace tessarine::converter
