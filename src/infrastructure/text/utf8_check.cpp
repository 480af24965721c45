#include "infrastructure/text/utf8_check.hpp"

#include "infrastructure/text/unicode.hpp"

namespace tessarine::infrastructure {

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t offset = 0; offset < text.size();) {
    DecodedChar decoded = decode_utf8_at(text, offset);
    if (decoded.code_point == 0xFFFD && decoded.length == 1) {
      return false;  // a real U+FFFD takes three bytes; one byte means a bad sequence
    }
    offset += decoded.length;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) {
    return text;
  }
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that byte `end` is in.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace tessarine::infrastructure
