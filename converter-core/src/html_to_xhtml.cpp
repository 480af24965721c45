#include "converter/html_to_xhtml.hpp"

#include <array>
#include <string>
#include <vector>

#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::converter::epub_generator {

namespace {

using infrastructure::Regex;
using infrastructure::RegexMatch;

constexpr std::array<std::string_view, 7> kDroppedAttributes = {
    "loading", "decoding", "sizes", "srcset", "crossorigin", "referrerpolicy", "fetchpriority"};

constexpr std::array<std::string_view, 15> kVoidElements = {
    "img", "br",    "hr",     "input", "meta",   "link",  "area", "base",
    "col", "embed", "keygen", "param", "source", "track", "wbr"};

constexpr std::string_view kAttributeValue = R"((?:"[^"]*"|'[^']*'|[^\s/>]*))";

struct VoidElementPatterns {
  std::string_view name;       // in every end tag's match
  std::string start_required;  // "<" and the name: in every start tag's match
  Regex end_tag;
  // The name must end where the listed name ends (white space, "/" or ">" follows), so that
  // e.g. <colgroup> is not taken for <col>.
  Regex start_tag;
};

// Each pattern with a literal text every match contains: a chapter without that text is not
// searched, which spares most chapters most of these whole-text passes.
struct AttributePattern {
  std::string required;
  Regex pattern;
};

const std::vector<AttributePattern>& attribute_patterns() {
  static const std::vector<AttributePattern> patterns = [] {
    std::vector<AttributePattern> list;
    for (auto name : kDroppedAttributes) {
      const std::string required = std::string(name) + "=";
      list.push_back({required, Regex(R"(\s+)" + required + std::string(kAttributeValue))});
    }
    list.push_back(
        {"data-", Regex(std::string(R"(\s+data-[a-zA-Z0-9_-]+=)") + std::string(kAttributeValue))});
    return list;
  }();
  return patterns;
}

const std::vector<VoidElementPatterns>& void_element_patterns() {
  static const std::vector<VoidElementPatterns> patterns = [] {
    std::vector<VoidElementPatterns> list;
    for (auto name : kVoidElements) {
      std::string n(name);
      list.push_back({name, "<" + n, Regex(R"(</\s*)" + n + R"(\s*>)"),
                      Regex("<" + n + R"(((?:[\s/][^>]*)?)>)")});
    }
    return list;
  }();
  return patterns;
}

std::string self_close(std::string_view name, const RegexMatch& match) {
  std::string_view inner = match.group(1).value_or(std::string_view{});
  std::string_view trailing_trimmed = infrastructure::trim_end(inner);
  if (!trailing_trimmed.empty() && trailing_trimmed.back() == '/') {
    return std::string(match.str());
  }
  std::string_view attributes = infrastructure::trim(inner);
  std::string tag = "<";
  tag += name;
  if (!attributes.empty()) {
    tag += ' ';
    tag += attributes;
  }
  tag += " />";
  return tag;
}

// Runs one pass only when it matches, so text without matches is never copied again; text
// without the literal every match contains is not even searched.
void apply(std::string& text, std::string_view required, const Regex& pattern,
           const std::function<std::string(const RegexMatch&)>& replacement) {
  if (text.find(required) != std::string::npos && pattern.is_match(text)) {
    text = pattern.replace_all(text, replacement);
  }
}

}  // namespace

std::string html_to_xhtml(std::string_view html) {
  std::string text(html);
  for (const auto& attribute : attribute_patterns()) {
    apply(text, attribute.required, attribute.pattern,
          [](const RegexMatch&) { return std::string(); });
  }
  for (const auto& element : void_element_patterns()) {
    apply(text, element.name, element.end_tag, [](const RegexMatch&) { return std::string(); });
    apply(text, element.start_required, element.start_tag,
          [&element](const RegexMatch& match) { return self_close(element.name, match); });
  }
  return text;
}

}  // namespace tessarine::converter::epub_generator
