// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
#pragma once

#include <string_view>

namespace tessarine::infrastructure {

bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace tessarine::infrastructure
