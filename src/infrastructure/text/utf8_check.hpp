// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
#pragma once

#include <string_view>

namespace tessarine::infrastructure {

bool is_valid_utf8(std::string_view text) noexcept;

// At most the first `max_bytes` bytes of UTF-8 text, cut back to a whole character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace tessarine::infrastructure
