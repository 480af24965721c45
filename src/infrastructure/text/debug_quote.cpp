/*
 * Walks the text one code point at a time, escaping what could break the line or the quoting and
 * copying other characters through as their original bytes.
 */
#include "infrastructure/text/debug_quote.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::infrastructure {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = decode_utf8_at(text, i);
    char32_t c = decoded.code_point;
    // The decoder's U+FFFD may also be a real replacement character in the text; its own three
    // bytes tell the two apart.
    bool invalid = c == 0xFFFD && text.substr(i, 3) != "\xEF\xBF\xBD";
    if (invalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  out += '"';
  return out;
}

}  // namespace tessarine::infrastructure
