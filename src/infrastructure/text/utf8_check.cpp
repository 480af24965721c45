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

}  // namespace tessarine::infrastructure
