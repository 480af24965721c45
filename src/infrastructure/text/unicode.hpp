// Unicode helpers over UTF-8 text (ICU properties). Invalid UTF-8 sequences decode as
// U+FFFD, one per bad byte, and never stop a loop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessarine::infrastructure {

struct DecodedChar {
  char32_t code_point;
  std::size_t length;  // bytes consumed, >= 1
};

// Decodes the character starting at `offset` (< text.size()).
DecodedChar decode_utf8_at(std::string_view text, std::size_t offset) noexcept;
void append_utf8(std::string& out, char32_t code_point);

bool is_alphabetic(char32_t c) noexcept;    // Unicode Alphabetic property
bool is_numeric(char32_t c) noexcept;       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c) noexcept;  // is_alphabetic || is_numeric
bool is_white_space(char32_t c) noexcept;   // Unicode White_Space property
bool is_lowercase(char32_t c) noexcept;     // Unicode Lowercase property

// Removes leading and trailing White_Space characters.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;
// Full Unicode lower-casing (one character may become several), locale-independent.
std::string to_lower(std::string_view text);
// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);
// Number of Unicode scalar values.
std::size_t char_count(std::string_view text) noexcept;

}  // namespace tessarine::infrastructure
