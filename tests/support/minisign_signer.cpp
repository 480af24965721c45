/*
 * Makes a random Ed25519 key and key id, and writes public keys and signatures in minisign's text
 * format. sign() hashes the data, signs the digest, then signs that signature together with the
 * trusted comment. The same key id goes into the public key and into each signature, so a
 * set_key_id() call between the two makes them disagree.
 */
#include "support/minisign_signer.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/base64.hpp"

namespace tessarine::testing {
namespace {

std::string bytes_base64(const std::vector<std::uint8_t>& bytes) {
  return infrastructure::base64_encode(std::span<const std::uint8_t>(bytes));
}

std::array<std::uint8_t, 64> blake2b512(std::string_view data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
      1) {
    throw std::runtime_error("BLAKE2b failed");
  }
  return digest;
}

}  // namespace

MinisignSigner::MinisignSigner() {
  key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key_ == nullptr || RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) != 1)
    throw std::runtime_error("cannot make a test key");
}

MinisignSigner::~MinisignSigner() {
  EVP_PKEY_free(key_);
}

std::string MinisignSigner::public_key_text() const {
  std::array<std::uint8_t, 32> raw{};
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_, raw.data(), &length);
  // The record is 2 + 8 + 32 = 42 bytes, which gives 56 Base64 characters.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), raw.begin(), raw.end());
  std::string id_hex;
  // The id is printed as a little-endian number, last byte first: bytes 01 02 ... 08 become
  // 0807060504030201.
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it)
    id_hex += fmt::format("{:02X}", *it);
  return fmt::format("untrusted comment: minisign public key: {}\n{}\n", id_hex,
                     bytes_base64(line));
}

// Encodes the whole text, comment line and newlines included, not just the key record.
std::string MinisignSigner::public_key_base64() const {
  return infrastructure::base64_encode(std::string_view(public_key_text()));
}

std::array<std::uint8_t, 64> MinisignSigner::raw_sign(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  // The result is kept in a flag so the context is freed before the throw. The digest argument is
  // null because Ed25519 does its own hashing.
  const bool signed_ok =
      context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
      EVP_DigestSign(context, signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok)
    throw std::runtime_error("Ed25519 signing failed");
  return signature;
}

std::string MinisignSigner::sign(std::string_view data, std::string_view trusted_comment) const {
  const auto digest = blake2b512(data);
  const auto signature =
      raw_sign(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // The capital D marks a signature over the BLAKE2b digest rather than over the data itself; the
  // public key keeps the small d.
  std::vector<std::uint8_t> line = {'E', 'D'};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), signature.begin(), signature.end());
  // The second signature covers the 64 raw signature bytes followed by the comment text, without
  // its "trusted comment: " label, so changing either one breaks it.
  std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_message += trusted_comment;
  const auto global = raw_sign(global_message);
  return fmt::format(
      "untrusted comment: signature from minisign secret key\n{}\n"
      "trusted comment: {}\n{}\n",
      bytes_base64(line), trusted_comment,
      bytes_base64(std::vector<std::uint8_t>(global.begin(), global.end())));
}

}  // namespace tessarine::testing
