#include "pdf/preview/html_sanitizer.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/ascii.hpp"
#include "infrastructure/text/regex.hpp"
#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf::preview {
namespace {

using infrastructure::is_ascii_letter;
using infrastructure::is_html_space;

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Regex;
using infrastructure::Result;

constexpr std::array<std::string_view, 14> kUnsafeTags = {
    "script", "style",    "iframe", "object", "embed", "form", "input",
    "button", "textarea", "select", "option", "meta",  "link", "base"};

struct TagPatterns {
  Regex paired;
  Regex standalone;
};

const std::vector<TagPatterns>& unsafe_tag_regexes() {
  static const std::vector<TagPatterns> patterns = [] {
    std::vector<TagPatterns> out;
    out.reserve(kUnsafeTags.size());
    for (std::string_view tag : kUnsafeTags) {
      out.push_back({Regex(fmt::format("(?is)<{}\\b[^>]*>.*?</{}\\s*>", tag, tag)),
                     Regex(fmt::format("(?is)</?{}\\b[^>]*>", tag))});
    }
    return out;
  }();
  return patterns;
}

// Inside these elements, which the tag rules leave, a browser reads raw text up to the element's
// end tag, and what the scanner reads as markup there is not what the browser does. Where one
// starts (also a CDATA section of SVG or MathML), the attribute rules run over the whole text
// as well: words in such a block may go, but nothing hides from the scanner in a raw text.
constexpr std::array<std::string_view, 6> kRawTextTags = {"title",    "xmp",      "noembed",
                                                          "noframes", "noscript", "plaintext"};

bool opens_raw_text(std::string_view html) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.substr(at).starts_with("<![CDATA[")) {
      return true;
    }
    for (std::string_view tag : kRawTextTags) {
      const std::size_t end = at + 1 + tag.size();
      if (end <= html.size() &&
          infrastructure::ascii_lower(html.substr(at + 1, tag.size())) == tag &&
          (end == html.size() || is_html_space(html[end]) || html[end] == '/' ||
           html[end] == '>')) {
        return true;
      }
    }
  }
  return false;
}

// The attribute rules over the whole text, for blocks that open a raw text.
const std::array<Regex, 3>& text_wide_attribute_regexes() {
  static const std::array<Regex, 3> patterns = {
      Regex(R"((?is)\s+on[a-z0-9_-]+\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))"),
      Regex(R"((?is)\s+srcdoc\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]+))"),
      Regex(
          R"((?is)\s+(?:src|href|xlink:href)\s*=\s*(?:"\s*(?:javascript:|data:text/html|data:image/svg\+xml)[^"]*"|'\s*(?:javascript:|data:text/html|data:image/svg\+xml)[^']*'|(?:javascript:|data:text/html|data:image/svg\+xml)[^\s>]+))"),
  };
  return patterns;
}

// Whether "<" or "</" followed by one of the listed names (any letter case) occurs: every tag
// rule needs that, so without it none can match, and the rules' passes are skipped.
bool names_unsafe_tag(std::string_view html) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    std::size_t name = at + 1;
    if (name < html.size() && html[name] == '/') {
      ++name;
    }
    for (std::string_view tag : kUnsafeTags) {
      if (html.size() - name >= tag.size() &&
          infrastructure::ascii_lower(html.substr(name, tag.size())) == tag) {
        return true;
      }
    }
  }
  return false;
}

// ---- The tag scanner --------------------------------------------------------------------
// Walks tags the way a browser's tokenizer does, so that attributes are judged where a browser
// finds them (also separated by "/" or following a quoted value directly, and URL values whose
// scheme is spelled with character references or broken by control characters), and text
// outside tags is never touched: words about markup are what a reader sees.

// Decodes the character references that can spell a URL scheme: numeric ones (the ";" is
// optional, as browsers allow) and the named ones for the characters of a scheme that have
// names: tab and line feed (which a URL parser drops), colon, solidus and plus.
std::string decode_references(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '&') {
      out += value[i++];
      continue;
    }
    if (i + 1 < value.size() && value[i + 1] == '#') {
      std::size_t j = i + 2;
      const bool hex = j < value.size() && (value[j] == 'x' || value[j] == 'X');
      if (hex) {
        ++j;
      }
      std::uint32_t code = 0;
      const std::size_t digits_start = j;
      while (j < value.size()) {
        const char c = value[j];
        int digit = -1;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        }
        if (digit < 0) {
          break;
        }
        code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        ++j;
      }
      if (j > digits_start) {
        if (j < value.size() && value[j] == ';') {
          ++j;
        }
        const bool valid = code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        infrastructure::append_utf8(out, valid ? static_cast<char32_t>(code) : U'\uFFFD');
        i = j;
        continue;
      }
    }
    bool named = false;
    for (auto [name, replacement] : {std::pair<std::string_view, char>{"&tab;", '\t'},
                                     {"&newline;", '\n'},
                                     {"&colon;", ':'},
                                     {"&sol;", '/'},
                                     {"&plus;", '+'}}) {
      if (value.size() - i >= name.size() &&
          infrastructure::ascii_lower(value.substr(i, name.size())) == name) {
        out += replacement;
        i += name.size();
        named = true;
        break;
      }
    }
    if (!named) {
      out += value[i++];
    }
  }
  return out;
}

// What a browser's URL parser makes of the start of a value: tab, line feed and carriage
// return removed anywhere, leading C0 controls and spaces dropped, ASCII lower-cased.
std::string normalized_url(std::string_view raw) {
  const std::string decoded = decode_references(raw);
  std::string out;
  out.reserve(decoded.size());
  for (char c : decoded) {
    if (c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    if (out.empty() && static_cast<unsigned char>(c) <= 0x20) {
      continue;
    }
    out += c;
  }
  return infrastructure::ascii_lower(out);
}

constexpr std::array<std::string_view, 3> kActiveSchemes = {"javascript:", "data:text/html",
                                                            "data:image/svg+xml"};

bool starts_active(std::string_view url) {
  for (std::string_view scheme : kActiveSchemes) {
    if (url.starts_with(scheme)) {
      return true;
    }
  }
  return false;
}

// Whether an attribute must go. `name` is lower-cased.
bool is_unsafe_attribute(std::string_view name, std::string_view value) {
  if ((name.size() > 2 && name.starts_with("on")) || name == "srcdoc") {
    return true;
  }
  if (name == "src" || name == "href" || name == "xlink:href") {
    return starts_active(normalized_url(value));
  }
  // SVG animation can set an href to any of its listed values.
  if (name == "to" || name == "from" || name == "values") {
    const std::string url = normalized_url(value);
    for (std::string_view scheme : kActiveSchemes) {
      if (url.find(scheme) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

std::string clean_tags(std::string_view html);

// Scans one tag from `start` (at "<") and appends it without its unsafe attributes; returns
// the position after the tag (the end of the text when it never closes).
std::size_t clean_one_tag(std::string_view html, std::size_t start, std::string& out) {
  const std::size_t n = html.size();
  std::size_t i = start + 1;
  if (html[i] == '/') {
    ++i;
  }
  while (i < n && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>') {
    ++i;
  }
  out.append(html.substr(start, i - start));
  // A removed attribute takes the separators in front of it along. What follows it still
  // starts with a space where it could otherwise join an unquoted value written before it.
  bool removed_before = false;
  const auto append_gap = [&](std::string_view gap, bool attribute_follows) {
    if (removed_before && (gap.empty() ? attribute_follows : gap.front() == '/')) {
      out += ' ';
    }
    out.append(gap);
    removed_before = false;
  };
  while (i < n) {
    const std::size_t separators = i;
    while (i < n && (is_html_space(html[i]) || html[i] == '/')) {
      ++i;
    }
    const std::string_view gap = html.substr(separators, i - separators);
    if (i >= n || html[i] == '>') {
      append_gap(gap, false);
      if (i >= n) {
        break;
      }
      out += '>';
      return i + 1;
    }
    // Attribute name: its first character may be anything, even "=".
    const std::size_t name_start = i++;
    while (i < n && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') {
      ++i;
    }
    const std::string name = infrastructure::ascii_lower(html.substr(name_start, i - name_start));
    std::size_t p = i;
    while (p < n && is_html_space(html[p])) {
      ++p;
    }
    std::string_view value;
    std::size_t value_start = std::string_view::npos;
    char quote = 0;
    if (p < n && html[p] == '=') {
      ++p;
      while (p < n && is_html_space(html[p])) {
        ++p;
      }
      if (p < n && (html[p] == '"' || html[p] == '\'')) {
        quote = html[p];
        value_start = p + 1;
        std::size_t close = html.find(quote, value_start);
        const std::size_t value_end = close == std::string_view::npos ? n : close;
        value = html.substr(value_start, value_end - value_start);
        i = close == std::string_view::npos ? n : close + 1;
      } else if (p < n && html[p] != '>') {
        value_start = p;
        while (p < n && !is_html_space(html[p]) && html[p] != '>') {
          ++p;
        }
        value = html.substr(value_start, p - value_start);
        i = p;
      } else {
        i = p;
      }
    }
    if (is_unsafe_attribute(name, value)) {
      removed_before = true;
      continue;
    }
    append_gap(gap, true);
    if (quote != 0) {
      // A quoted value can hold tag-like text that a browser may later read as markup.
      out.append(html.substr(name_start, value_start - name_start));
      out += clean_tags(value);
      if (value_start + value.size() < n) {
        out += quote;
      }
    } else {
      out.append(html.substr(name_start, i - name_start));
    }
  }
  return n;
}

// At a "<" that a tokenizer reads as no tag but as a comment, a bogus comment, a doctype or the
// ignored "</>": the position after it (the end of the text when it never closes), else npos.
// Their insides are inert, and no tag starts there: a tag seen inside one could hide a real
// tag after it in one of its quoted values.
std::size_t end_of_comment_like(std::string_view html, std::size_t start) {
  const std::string_view rest = html.substr(start);
  // Bogus comments and doctypes end at the next ">".
  const auto through_next_close = [&](std::size_t from) {
    const std::size_t close = html.find('>', from);
    return close == std::string_view::npos ? html.size() : close + 1;
  };
  if (rest.starts_with("<!-->")) {
    return start + 5;
  }
  if (rest.starts_with("<!--->")) {
    return start + 6;
  }
  if (rest.starts_with("<!--")) {
    for (std::size_t dashes = html.find("--", start + 4); dashes != std::string_view::npos;
         dashes = html.find("--", dashes + 1)) {
      const std::string_view tail = html.substr(dashes + 2);
      if (tail.starts_with(">")) {
        return dashes + 3;
      }
      if (tail.starts_with("!>")) {
        return dashes + 4;
      }
    }
    return html.size();
  }
  if (rest.starts_with("<!") || rest.starts_with("<?")) {
    return through_next_close(start + 2);
  }
  if (rest.starts_with("</>")) {
    return start + 3;
  }
  if (rest.size() > 2 && rest[1] == '/' && !is_ascii_letter(rest[2])) {
    return through_next_close(start + 2);
  }
  return std::string_view::npos;
}

std::string clean_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    // Text between tags is copied as it stands, a run at a time.
    const std::size_t next_open = html.find('<', i);
    if (next_open == std::string_view::npos || next_open + 1 == html.size()) {
      out.append(html.substr(i));
      break;
    }
    out.append(html.substr(i, next_open - i));
    i = next_open;
    const bool opens_tag =
        is_ascii_letter(html[i + 1]) ||
        (html[i + 1] == '/' && i + 2 < html.size() && is_ascii_letter(html[i + 2]));
    if (opens_tag) {
      i = clean_one_tag(html, i, out);
      continue;
    }
    const std::size_t end = end_of_comment_like(html, i);
    if (end == std::string_view::npos) {
      out += html[i++];
      continue;
    }
    out.append(html.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

Result<std::string> sanitize_preview_html(std::string_view html) {
  std::vector<const Regex*> rules;
  if (names_unsafe_tag(html)) {
    for (const TagPatterns& tag : unsafe_tag_regexes()) {
      rules.push_back(&tag.paired);
      rules.push_back(&tag.standalone);
    }
  }
  if (opens_raw_text(html)) {
    for (const Regex& rule : text_wide_attribute_regexes()) {
      rules.push_back(&rule);
    }
  }
  if (rules.empty()) {
    return clean_tags(html);
  }
  std::string out(html);
  for (const Regex* rule : rules) {
    auto cleaned = rule->try_replace_all_literal(out, "");
    if (!cleaned) {
      return fail(std::move(cleaned.error()));
    }
    out = std::move(*cleaned);
  }
  return clean_tags(out);
}

Result<std::string> sanitize_preview_html_until_stable(std::string_view html) {
  // Every pass only removes text, so the length falls until nothing changes; but each pass can
  // join pieces into one more tag, and a pass costs the whole text, so nested pieces would make
  // hostile text cost a pass per layer. Ordinary and stitched text settle within three.
  constexpr int kMaxPasses = 32;
  std::string current(html);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    auto next = sanitize_preview_html(current);
    if (!next || *next == current) {
      return next;
    }
    current = std::move(*next);
  }
  return fail(AppError::processing(
      fmt::format("Preview HTML kept changing after {} cleaning passes", kMaxPasses)));
}

}  // namespace tessarine::pdf::preview
