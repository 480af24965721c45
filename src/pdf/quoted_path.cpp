#include "pdf/quoted_path.hpp"

#include <fmt/format.h>

#include "infrastructure/text/unicode.hpp"

namespace tessarine::pdf {

std::string quoted_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out = "\"";
  for (std::size_t offset = 0; offset < text.size();) {
    auto decoded = infrastructure::decode_utf8_at(text, offset);
    char32_t c = decoded.code_point;
    bool invalid = c == 0xFFFD && text.compare(offset, 3, "\xEF\xBF\xBD") != 0;
    if (invalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[offset]));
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
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
    } else {
      out.append(text, offset, decoded.length);
    }
    offset += decoded.length;
  }
  out += '"';
  return out;
}

}  // namespace tessarine::pdf
