/*
 * Hashes bytes in one call through OpenSSL's EVP interface and spells bytes as hex; chaining the
 * two turns a 32-byte digest into 64 characters.
 */
#include "infrastructure/text/sha256.hpp"

#include <openssl/evp.h>

namespace tessarine::infrastructure {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that byte 0xE9 indexes digits 14 and 9 ("e9") instead of shifting a negative
  // value.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace tessarine::infrastructure
