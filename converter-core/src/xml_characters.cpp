#include "converter/xml_characters.hpp"

#include "infrastructure/text/unicode.hpp"

namespace tessarine::converter {

bool is_xml_character(char32_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string without_forbidden_xml_characters(std::string text) {
  std::string out;
  std::size_t copied = 0;  // text[0, copied) is settled into `out`
  bool dropped = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII fast path; multi-byte sequences starting with 0xEF may be U+FFFE or U+FFFF.
    if (byte >= 0x20 && byte < 0x80) {
      ++i;
      continue;
    }
    const auto decoded = infrastructure::decode_utf8_at(text, i);
    if (!is_xml_character(decoded.code_point)) {
      out.append(std::string_view(text).substr(copied, i - copied));
      copied = i + decoded.length;
      dropped = true;
    }
    i += decoded.length;
  }
  if (!dropped) {
    return text;
  }
  out.append(std::string_view(text).substr(copied));
  return out;
}

}  // namespace tessarine::converter
