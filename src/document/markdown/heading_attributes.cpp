/*
 * Finds the trailing "{...}" of a heading and splits its inside into id, classes and key=value
 * pairs. Locating and parsing are separate steps: the first returns offsets into the caller's
 * text, the second takes the text between the braces. Malformed tokens are dropped without an
 * error.
 */
#include "document/markdown/heading_attributes.hpp"

namespace tessarine::markdown {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t trimmed_end(std::string_view text, std::size_t end) {
  while (end > 0 && is_blank(text[end - 1])) {
    --end;
  }
  return end;
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool is_attribute_name(std::string_view name) {
  // The empty test must come first, because front() needs at least one character.
  if (name.empty() || !is_name_start(name.front())) {
    return false;
  }
  for (const char c : name) {
    if (!is_name_char(c)) {
      return false;
    }
  }
  return true;
}

void apply_token(std::string_view token, HeadingAttributes& out) {
  // A lone "#" or "." is too short to name anything and, having no "=", is dropped below. The
  // prefix wins over "=", so "#a=b" is the id "a=b".
  if (token.size() > 1 && token.front() == '#') {
    out.id = std::string(token.substr(1));
    return;
  }
  if (token.size() > 1 && token.front() == '.') {
    out.classes.emplace_back(token.substr(1));
    return;
  }
  // Splits at the first "=", so "k=a=b" gives key "k" and value "a=b".
  const std::size_t equals = token.find('=');
  if (equals == std::string_view::npos) {
    return;
  }
  const std::string_view key = token.substr(0, equals);
  std::string_view value = token.substr(equals + 1);
  if (!is_attribute_name(key)) {
    return;
  }
  // The length test keeps a single quote character from counting as both the opening and the
  // closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  out.attributes.emplace_back(std::string(key), std::string(value));
}

}  // namespace

std::optional<AttributeBlockSpan> find_attribute_block(std::string_view content, bool atx) {
  std::size_t end = trimmed_end(content, content.size());
  if (atx) {
    // An ATX closing sequence is a run of "#" that is all of the content or follows a blank.
    std::size_t run = end;
    while (run > 0 && content[run - 1] == '#') {
      --run;
    }
    // In "Title {#a} ##" the run starts at 11 after a blank, so the end moves to 10 and the span
    // is 6 to 10. In "C#" the run follows a letter and stays.
    if (run < end && (run == 0 || is_blank(content[run - 1]))) {
      end = trimmed_end(content, run);
    }
  }
  if (end == 0 || content[end - 1] != '}') {
    return std::nullopt;
  }
  const std::size_t open = content.rfind('{', end - 1);
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  return AttributeBlockSpan{open, end};
}

HeadingAttributes parse_attribute_tokens(std::string_view inner) {
  HeadingAttributes out;
  std::size_t i = 0;
  const std::size_t size = inner.size();
  while (i < size) {
    while (i < size && is_blank(inner[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < size && !is_blank(inner[i])) {
      if (inner[i] == '=' && i + 1 < size && inner[i + 1] == '"') {
        // Jumps over a quoted value so that its blanks do not end the token: k="x y" stays whole.
        // Without a closing quote the scan goes on byte by byte and the next blank ends the token.
        const std::size_t close = inner.find('"', i + 2);
        if (close != std::string_view::npos) {
          i = close + 1;
          continue;
        }
      }
      ++i;
    }
    // Trailing blanks leave an empty token, which is skipped.
    if (i > start) {
      apply_token(inner.substr(start, i - start), out);
    }
  }
  return out;
}

}  // namespace tessarine::markdown
