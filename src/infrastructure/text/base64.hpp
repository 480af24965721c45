// Standard Base64 (RFC 4648 alphabet, with padding). The decoder is strict and canonical:
// it rejects bad symbols, bad length, misplaced padding and non-zero trailing bits.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::infrastructure {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The error text names the problem and the offset, e.g. "Invalid symbol 33, offset 4.".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tessarine::infrastructure
