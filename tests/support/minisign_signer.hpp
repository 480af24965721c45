// A minisign key pair made by the test (OpenSSL Ed25519), to sign releases the updater must
// accept, and to produce the public key in the form the program compiles in.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace tessarine::testing {

class MinisignSigner {
 public:
  MinisignSigner();
  ~MinisignSigner();
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;

  // The two-line public-key text, and its Base64 form (152 characters).
  std::string public_key_text() const;
  std::string public_key_base64() const;

  // The four-line signature text of `data` (hashed "ED" form).
  std::string sign(std::string_view data, std::string_view trusted_comment = "timestamp:0") const;

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
  void set_key_id(const std::array<std::uint8_t, 8>& id) { key_id_ = id; }

 private:
  std::array<std::uint8_t, 64> raw_sign(std::string_view message) const;

  EVP_PKEY* key_ = nullptr;
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace tessarine::testing
