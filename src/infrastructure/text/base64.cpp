/*
 * Turns bytes into padded Base64 and back, with both directions driven by the one alphabet, from
 * which the decoder's reverse table is computed at compile time. The encoder packs three bytes
 * into 24 bits and cuts them into four symbols. The decoder runs its checks in a fixed order: it
 * strips padding, then checks the symbols, then the length, then the bits left over. Text with
 * several faults therefore reports the first in that order.
 */
#include "infrastructure/text/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace tessarine::infrastructure {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse_table() {
  std::array<std::int8_t, 256> table{};
  // -1 marks a byte outside the alphabet. The symbol values 0 to 63 fit in the signed type, so a
  // negative entry cannot be a value.
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kReverse = make_reverse_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  // Padding: at most two '=' and only at the very end.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string_view body = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (kReverse[static_cast<unsigned char>(body[i])] < 0) {
      return std::unexpected(
          fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(body[i]), i));
    }
  }
  // '=' is not in the alphabet, so one beyond the two stripped has already failed above as an
  // invalid symbol.
  if (text.size() % 4 != 0 || body.size() % 4 == 1) {
    return std::unexpected(std::string("Invalid input length."));
  }
  std::vector<std::uint8_t> out;
  out.reserve(body.size() / 4 * 3 + 2);
  // High bits shifted out of the accumulator were already written, so losing them does no harm;
  // fewer than 8 bits are pending between symbols. "TQ==" gives 19 and 16, so 12 bits hold 1232;
  // 1232 >> 4 is 77, "M", and the 4 bits left are zero. "TR==" leaves 1 there and is refused.
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (char c : body) {
    accumulator =
        (accumulator << 6) | static_cast<std::uint32_t>(kReverse[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  // Canonical form: the bits left over after the last whole byte must be zero.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    std::size_t last = body.size() - 1;
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned char>(body[last]), last));
  }
  return out;
}

}  // namespace tessarine::infrastructure
