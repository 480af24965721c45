// Local encryption of the stored OCR key: AES-256-GCM under a key derived with HKDF-SHA256
// from the installation identifier, so the stored form opens only on this installation.
// Stateless and thread-safe. Derived keys and plaintext buffers are wiped after use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "infrastructure/error.hpp"

namespace tessarine::infrastructure {

inline constexpr std::uint8_t kSecretVersion = 1;
inline constexpr std::string_view kSecretAlgorithm = "AES-256-GCM";

// The stored form of an encrypted key, as kept in settings.json.
struct EncryptedSecret {
  std::uint8_t version = kSecretVersion;
  std::string algorithm{kSecretAlgorithm};
  std::string nonce_base64;       // 12-byte nonce
  std::string ciphertext_base64;  // ciphertext followed by the 16-byte tag

  bool operator==(const EncryptedSecret&) const = default;
};

// Encrypts `plaintext` under the key derived from `device_id`, with a fresh random nonce.
// Errors (Internal): "Failed to derive local encryption key", "Failed to initialize local
// encryption", "Failed to generate encryption nonce", "Failed to encrypt Mistral API key".
Result<EncryptedSecret> encrypt_secret(std::string_view plaintext, std::string_view device_id);

// Opens a stored secret. Checks in order: format (Parse "Unsupported Mistral API key format"),
// nonce (Parse "Stored Mistral API key nonce is invalid"), ciphertext encoding (Parse "Stored
// Mistral API key ciphertext is invalid"), key derivation / cipher set-up (Internal),
// authentication (Authentication "The saved Mistral API key cannot be decrypted on this
// device. Enter it again."), UTF-8 (Parse "Stored Mistral API key is not valid UTF-8").
Result<std::string> decrypt_secret(const EncryptedSecret& secret, std::string_view device_id);

// Overwrites the text's bytes before clearing it (best effort against copies in memory).
void wipe(std::string& secret) noexcept;

// A secret text (an API key) whose bytes are wiped when it is destroyed, replaced or moved
// from. Copies are secrets of their own.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  SecretString(const SecretString& other) = default;
  // Copied, then wiped at the source: a moved std::string may leave its bytes behind.
  SecretString(SecretString&& other) noexcept : value_(other.value_) { wipe(other.value_); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      wipe(value_);
      value_ = other.value_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe(value_);
      value_ = other.value_;
      wipe(other.value_);
    }
    return *this;
  }
  ~SecretString() { wipe(value_); }

  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

}  // namespace tessarine::infrastructure
