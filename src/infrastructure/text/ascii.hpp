// Byte classes of the ASCII-defined text formats the program reads (HTML's white space and tag
// names), for scanners that walk text byte by byte.
#pragma once

namespace tessarine::infrastructure {

constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// HTML's ASCII white space: space, tab, line feed, form feed, carriage return.
constexpr bool is_html_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace tessarine::infrastructure
