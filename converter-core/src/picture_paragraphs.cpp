#include "converter/picture_paragraphs.hpp"

#include <optional>

#include "infrastructure/text/ascii.hpp"

namespace tessarine::converter::epub_generator {

namespace {

using infrastructure::is_html_space;

constexpr std::string_view kNoIndent = " style=\"text-indent: 0\"";

char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// A start tag of the element `name` at `at`: "<", the name in any case, then white space, "/"
// or ">".
bool start_tag_at(std::string_view html, std::size_t at, std::string_view name) noexcept {
  const std::size_t after = at + 1 + name.size();
  return after < html.size() && html[at] == '<' &&
         equals_ignoring_case(html.substr(at + 1, name.size()), name) &&
         (is_html_space(html[after]) || html[after] == '/' || html[after] == '>');
}

struct StartTag {
  std::size_t end = 0;  // just after its ">"
  bool styled = false;  // it carries a style attribute
};

// Reads the start tag whose name ends before `at`: its attributes, quoted values included, up
// to its ">"; nullopt when the text ends first.
std::optional<StartTag> read_start_tag(std::string_view html, std::size_t at) {
  StartTag tag;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') {
      tag.end = at + 1;
      return tag;
    }
    if (is_html_space(c) || c == '/') {
      ++at;
      continue;
    }
    const std::size_t name_start = at;
    while (at < html.size() && !is_html_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      ++at;
    }
    tag.styled =
        tag.styled || equals_ignoring_case(html.substr(name_start, at - name_start), "style");
    while (at < html.size() && is_html_space(html[at])) {
      ++at;
    }
    if (at >= html.size() || html[at] != '=') {
      continue;
    }
    ++at;
    while (at < html.size() && is_html_space(html[at])) {
      ++at;
    }
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      at = close + 1;
    } else {
      while (at < html.size() && !is_html_space(html[at]) && html[at] != '>') {
        ++at;
      }
    }
  }
  return std::nullopt;
}

// Whether the paragraph content from `at` is pictures alone, up to its "</p>".
bool holds_only_pictures(std::string_view html, std::size_t at) {
  bool picture = false;
  while (at < html.size()) {
    if (is_html_space(html[at])) {
      ++at;
      continue;
    }
    const bool image = start_tag_at(html, at, "img");
    if (image || start_tag_at(html, at, "br")) {
      const auto tag = read_start_tag(html, at + (image ? 4 : 3));
      if (!tag) {
        return false;
      }
      picture = picture || image;
      at = tag->end;
      continue;
    }
    return picture && equals_ignoring_case(html.substr(at, 4), "</p>");
  }
  return false;
}

}  // namespace

std::string unindented_picture_paragraphs(std::string_view html) {
  std::string out;
  std::size_t copied = 0;  // html[0, copied) is in `out`
  // Every start tag is read whole, its quoted values included, so a "<p" in an attribute's value
  // or in a comment is never taken for a paragraph.
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
    if (html.substr(at, 4) == "<!--") {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) {
        break;
      }
      at = end + 3;
      continue;
    }
    // A tag's name begins with a letter and runs to white space, "/" or ">".
    if (at + 1 >= html.size() || !infrastructure::is_ascii_letter(html[at + 1])) {
      ++at;  // an end tag, or text
      continue;
    }
    std::size_t name_end = at + 1;
    while (name_end < html.size() && !is_html_space(html[name_end]) && html[name_end] != '/' &&
           html[name_end] != '>') {
      ++name_end;
    }
    const auto tag = read_start_tag(html, name_end);
    if (!tag) {
      break;
    }
    if (name_end == at + 2 && lower(html[at + 1]) == 'p' && !tag->styled &&
        holds_only_pictures(html, tag->end)) {
      out.append(html.substr(copied, name_end - copied));
      out.append(kNoIndent);
      copied = name_end;
    }
    at = tag->end;
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace tessarine::converter::epub_generator
