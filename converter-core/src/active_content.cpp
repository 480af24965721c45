#include "converter/active_content.hpp"

#include <cctype>

namespace tessarine::converter {

namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_script_element(std::string_view local_name) noexcept {
  return equals_ignoring_ascii_case(local_name, "script");
}

bool is_active_attribute(std::string_view name) noexcept {
  return (name.size() > 2 && equals_ignoring_ascii_case(name.substr(0, 2), "on")) ||
         equals_ignoring_ascii_case(name, "srcdoc");
}

bool is_script_url(std::string_view value) noexcept {
  constexpr std::string_view kScheme = "javascript:";
  std::size_t matched = 0;
  bool leading = true;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t' || byte == '\n' || byte == '\r' || (leading && byte <= 0x20)) {
      continue;
    }
    leading = false;
    if (std::tolower(byte) != kScheme[matched]) {
      return false;
    }
    if (++matched == kScheme.size()) {
      return true;
    }
  }
  return false;
}

}  // namespace tessarine::converter
