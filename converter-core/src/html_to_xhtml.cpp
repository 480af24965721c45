#include "converter/html_to_xhtml.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "infrastructure/text/ascii.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::converter::epub_generator {

namespace {

using infrastructure::is_ascii_letter;
using infrastructure::is_html_space;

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

// The end of the comment whose "<!--" starts at `at`: past its "-->" (or the "<!-->" and
// "<!--->" that close one at once, or "--!>"); the end of the text when it is left open.
std::size_t comment_end(std::string_view html, std::size_t at) {
  const std::size_t body = at + 4;
  if (html.substr(body).starts_with(">")) {
    return body + 1;
  }
  if (html.substr(body).starts_with("->")) {
    return body + 2;
  }
  for (std::size_t dashes = html.find("--", body); dashes != std::string_view::npos;
       dashes = html.find("--", dashes + 1)) {
    if (html.substr(dashes + 2).starts_with(">")) {
      return dashes + 3;
    }
    if (html.substr(dashes + 2).starts_with("!>")) {
      return dashes + 4;
    }
  }
  return html.size();
}

// Reads the tag whose name starts at `at` as an HTML parser reads attributes (a quoted value may
// hold ">"), calling `quoted_value(begin, end)` for the inside of each quoted value that closes;
// returns the position past the ">" that closes the tag, or the end of the text when it is left
// open.
template <class QuotedValue>
std::size_t read_tag(std::string_view html, std::size_t at, QuotedValue&& quoted_value) {
  const std::size_t size = html.size();
  auto name_ends = [&](char c) { return is_html_space(c) || c == '/' || c == '>'; };
  std::size_t i = at;
  while (i < size && !name_ends(html[i])) {
    ++i;
  }
  while (i < size) {
    if (html[i] == '>') {
      return i + 1;
    }
    if (is_html_space(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    // An attribute's name (an "=" may be its first character), then perhaps its value.
    ++i;
    while (i < size && !name_ends(html[i]) && html[i] != '=') {
      ++i;
    }
    while (i < size && is_html_space(html[i])) {
      ++i;
    }
    if (i == size || html[i] != '=') {
      continue;
    }
    ++i;
    while (i < size && is_html_space(html[i])) {
      ++i;
    }
    if (i < size && (html[i] == '"' || html[i] == '\'')) {
      const std::size_t closing = html.find(html[i], i + 1);
      if (closing == std::string_view::npos) {
        return size;
      }
      quoted_value(i + 1, closing);
      i = closing + 1;
    } else {
      while (i < size && !is_html_space(html[i]) && html[i] != '>') {
        ++i;
      }
    }
  }
  return size;
}

// Calls `visit(begin, end)` for each start and end tag of `html`, in order. The renderer escapes
// the "<" of text and code, so a "<" that a letter (or "/" and a letter) follows opens markup;
// comments hold none.
template <class Visit>
void for_each_tag(std::string_view html, Visit&& visit) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
    const std::string_view rest = html.substr(at);
    if (rest.starts_with("<!--")) {
      at = comment_end(html, at);
      continue;
    }
    const std::size_t name = rest.size() > 1 && rest[1] == '/' ? at + 2 : at + 1;
    if (name >= html.size() || !is_ascii_letter(html[name])) {
      ++at;
      continue;
    }
    const std::size_t end = read_tag(html, name, [](std::size_t, std::size_t) {});
    visit(at, end);
    at = end;
  }
}

bool mentions_dropped_attribute(std::string_view text) {
  return std::ranges::any_of(attribute_patterns(), [text](const AttributePattern& attribute) {
    return text.find(attribute.required) != std::string_view::npos;
  });
}

// The tag with the inside of each quoted attribute value written over with "x": what reads like
// an attribute there is part of another attribute's value.
std::string with_values_hidden(std::string_view tag) {
  std::string hidden(tag);
  const std::size_t name = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
  read_tag(tag, name, [&](std::size_t begin, std::size_t end) {
    std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(begin),
              hidden.begin() + static_cast<std::ptrdiff_t>(end), 'x');
  });
  return hidden;
}

// The tag without the matches of `pattern` that stand among its attributes.
std::string without_attribute_matches(std::string_view tag, const Regex& pattern) {
  std::string out;
  std::size_t copied = 0;
  pattern.for_each(with_values_hidden(tag), [&](const RegexMatch& match) {
    out.append(tag.substr(copied, match.start() - copied));
    copied = match.end();
    return true;
  });
  out.append(tag.substr(copied));
  return out;
}

// The attribute patterns run over each tag on its own, and there only over its attributes, so
// words of text, code and other attributes' values that read like attributes stay.
std::string without_dropped_attributes(std::string_view html) {
  if (!mentions_dropped_attribute(html)) {
    return std::string(html);
  }
  std::string out;
  std::size_t copied = 0;  // html up to here is in out; 0 while no tag changed
  for_each_tag(html, [&](std::size_t begin, std::size_t end) {
    const std::string_view tag = html.substr(begin, end - begin);
    if (!mentions_dropped_attribute(tag)) {
      return;
    }
    std::string changed(tag);
    for (const auto& attribute : attribute_patterns()) {
      if (changed.find(attribute.required) != std::string::npos) {
        changed = without_attribute_matches(changed, attribute.pattern);
      }
    }
    if (changed != tag) {
      out.append(html.substr(copied, begin - copied));
      out += changed;
      copied = end;
    }
  });
  if (copied == 0) {
    return std::string(html);
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace

std::string html_to_xhtml(std::string_view html) {
  std::string text = without_dropped_attributes(html);
  for (const auto& element : void_element_patterns()) {
    apply(text, element.name, element.end_tag, [](const RegexMatch&) { return std::string(); });
    apply(text, element.start_required, element.start_tag,
          [&element](const RegexMatch& match) { return self_close(element.name, match); });
  }
  return text;
}

}  // namespace tessarine::converter::epub_generator
