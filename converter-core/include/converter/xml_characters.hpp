// Characters an XML document may not hold. Text that reaches a page (OCR text, titles) is
// filtered through here so that one stray control character cannot make a page unreadable.
// Pure functions over valid UTF-8; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::converter {

// True for the characters XML 1.0 allows: tab, line feed, carriage return, U+0020-U+D7FF,
// U+E000-U+FFFD and U+10000-U+10FFFF.
bool is_xml_character(char32_t c) noexcept;

// `text` without the characters XML forbids (other C0 controls, U+FFFE, U+FFFF); text without
// any is handed back as it came, without a copy.
std::string without_forbidden_xml_characters(std::string text);

}  // namespace tessarine::converter
