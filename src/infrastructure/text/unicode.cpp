/*
 * Walks UTF-8 text one character at a time on top of a single strict decoder, and asks ICU for
 * character properties and lower-casing. Loops over text advance by the length the decoder
 * reports, which is at least 1 even for bad bytes, so they end on any input. Trimming returns
 * views into the caller's buffer and copies nothing, while lower-casing builds a new string, going
 * through UTF-16 unless the text is pure ASCII.
 */
#include "infrastructure/text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace tessarine::infrastructure {

DecodedChar decode_utf8_at(std::string_view text, std::size_t offset) noexcept {
  // Length 1 makes the caller resume at the very next byte, so a good character right after a
  // broken lead byte is not swallowed.
  constexpr DecodedChar kInvalid{0xFFFD, 1};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(offset);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  // Smallest code point that needs this many bytes; anything lower is an overlong form. C0 80
  // decodes to 0, below 0x80, and is rejected.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  // Must come before the loop: a sequence cut off by the end of the text would be read past its
  // last byte.
  if (offset + length > text.size()) {
    return kInvalid;
  }
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(offset + i);
    if ((next & 0xC0) != 0x80) {
      return kInvalid;
    }
    // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return kInvalid;
  }
  return {code_point, length};
}

// Expects a scalar value: the range picks one to four bytes, and surrogates or values past
// U+10FFFF are not filtered out here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_alphabetic(char32_t c) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) noexcept {
  auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) noexcept {
  return is_alphabetic(c) || is_numeric(c);
}

bool is_white_space(char32_t c) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_lowercase(char32_t c) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = decode_utf8_at(text, i);
    if (!is_white_space(decoded.code_point) || decoded.code_point == 0xFFFD) {
      break;
    }
    i += decoded.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the previous character.
    std::size_t start = end - 1;
    // Looks back over at most four bytes, the longest UTF-8 sequence. For "a" followed by E3 80 80
    // (U+3000), `start` goes from 3 to 1 and the three bytes are dropped together.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    auto decoded = decode_utf8_at(text, start);
    // The decoded character must end exactly at `end`. In "a" plus a stray 80, the step back lands
    // on "a", whose length 1 does not reach 2, so trimming stops.
    if (start + decoded.length != end) {
      break;  // invalid sequence: not white space
    }
    if (!is_white_space(decoded.code_point)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept {
  return trim_end(trim_start(text));
}

std::string to_lower(std::string_view text) {
  // Fast path: ASCII only.
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    return ascii_lower(text);
  }
  // Whole-text lowering keeps context rules such as the final sigma.
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  // Sizing pass: with no buffer ICU only reports the length and sets an overflow status. The
  // status is reset afterwards because ICU functions return at once when handed a failure.
  u_strFromUTF8WithSub(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> source(static_cast<std::size_t>(utf16_length) + 1);
  u_strFromUTF8WithSub(source.data(), utf16_length + 1, nullptr, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  // Lowering can lengthen the text: U+0130 becomes "i" plus U+0307, two units from one.
  std::vector<UChar> lowered(source.size() * 3 + 4);
  status = U_ZERO_ERROR;
  int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                        source.data(), utf16_length, "", &status);
  // When ICU fails, the text comes back with its case unchanged.
  if (U_FAILURE(status)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (int32_t k = 0; k < lowered_length;) {
    UChar32 c;
    // Advances `k` itself, by two units for a surrogate pair, which is why the loop header has no
    // increment.
    U16_NEXT(lowered.data(), k, lowered_length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Working byte by byte is sound for UTF-8, since bytes of multi-byte characters are all 0x80 or
  // above.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A bad byte counts as one character: "a", FF, "b" gives 3.
    i += decode_utf8_at(text, i).length;
    ++count;
  }
  return count;
}

}  // namespace tessarine::infrastructure
