/*
 * Seals a short secret into text that can be stored and opens it again, using OpenSSL. Both
 * directions derive the same key from the device identifier, so the key itself is not stored, and
 * a different identifier gives a key that fails authentication. encrypt_secret puts the tag behind
 * the ciphertext and decrypt_secret splits it off at the same place, so the two must change
 * together. Derived keys and the decryption buffer are wiped by their destructors, whichever way a
 * function returns. Calls share no state.
 */
#include "infrastructure/secret_cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <memory>
#include <vector>

#include "infrastructure/text/base64.hpp"
#include "infrastructure/text/utf8_check.hpp"

namespace tessarine::infrastructure {

namespace {

// Info of the key derivation and associated data of every encryption. Changing it makes
// every stored key unreadable, so it is fixed for all builds.
constexpr std::string_view kEncryptionLabel = "tessarine.local.mistral-key.v001";
// Catches an edit that alters the label's length; a change that keeps 32 characters passes this
// check and still breaks stored keys.
static_assert(kEncryptionLabel.size() == 32);

// 32 bytes are the 256-bit key of AES-256. The nonce and tag lengths are part of the stored
// layout, so changing them makes decrypt_secret refuse what is already saved.
constexpr std::size_t kKeyLength = 32;
constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;

constexpr std::string_view kAuthenticationFailed =
    "The saved Mistral API key cannot be decrypted on this device. Enter it again.";

// A derived key that is wiped when it goes out of scope.
class LocalKey {
 public:
  LocalKey() = default;
  ~LocalKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  LocalKey(const LocalKey&) = delete;
  LocalKey& operator=(const LocalKey&) = delete;
  unsigned char* data() { return bytes_.data(); }

 private:
  std::array<unsigned char, kKeyLength> bytes_{};
};

// A byte buffer holding clear text, wiped when it goes out of scope.
class ClearBuffer {
 public:
  // Sized once and without a way to grow: a vector that reallocates would free its old block
  // unwiped.
  explicit ClearBuffer(std::size_t size) : bytes_(size) {}
  ~ClearBuffer() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  ClearBuffer(const ClearBuffer&) = delete;
  ClearBuffer& operator=(const ClearBuffer&) = delete;
  unsigned char* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// HKDF-SHA256, no salt, the identifier's text as input key material, the label as info.
bool derive_local_key(std::string_view device_id, LocalKey& key) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx{EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr)};
  // The size goes to OpenSSL as an int, hence the upper bound. An empty identifier is refused
  // because it would give the same key on every installation.
  if (!ctx || device_id.empty() || device_id.size() > INT_MAX) {
    return false;
  }
  std::size_t length = kKeyLength;
  return EVP_PKEY_derive_init(ctx.get()) > 0 &&
         EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes_of(device_id),
                                    static_cast<int>(device_id.size())) > 0 &&
         EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes_of(kEncryptionLabel),
                                     static_cast<int>(kEncryptionLabel.size())) > 0 &&
         EVP_PKEY_derive(ctx.get(), key.data(), &length) > 0 && length == kKeyLength;
}

// A GCM context keyed for one message, or null when the cipher cannot be set up.
CipherCtx gcm_context(bool encrypt, LocalKey& key, const unsigned char* nonce) {
  CipherCtx ctx{EVP_CIPHER_CTX_new()};
  if (!ctx) {
    return nullptr;
  }
  int enc = encrypt ? 1 : 0;
  // The order is fixed: the cipher has to be chosen before its nonce length can be set, and the
  // length has to stand before the key and nonce are loaded.
  bool ready =
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength),
                          nullptr) > 0 &&
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce, enc) > 0;
  return ready ? std::move(ctx) : nullptr;
}

}  // namespace

Result<EncryptedSecret> encrypt_secret(std::string_view plaintext, std::string_view device_id) {
  LocalKey key;
  if (!derive_local_key(device_id, key)) {
    return fail(AppError::internal("Failed to derive local encryption key"));
  }
  // The key is the same for each call with one identifier, so the nonce must differ every time;
  // repeating one under GCM breaks both secrecy and authentication.
  std::array<unsigned char, kNonceLength> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return fail(AppError::internal("Failed to generate encryption nonce"));
  }
  CipherCtx ctx = gcm_context(true, key, nonce.data());
  if (!ctx) {
    return fail(AppError::internal("Failed to initialize local encryption"));
  }
  auto encrypt_failed = [] {
    return fail(AppError::internal("Failed to encrypt Mistral API key"));
  };
  // Leaves room for the tag below INT_MAX: sizes are passed as int, and decrypt_secret refuses a
  // sealed text beyond that limit.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kTagLength) {
    return encrypt_failed();
  }
  // Text first, tag last: 32 bytes of plaintext give 48, with the tag in bytes 32 to 47.
  std::vector<unsigned char> sealed(plaintext.size() + kTagLength);
  int length = 0;
  int final_length = 0;
  // A null output buffer feeds the label in as associated data, which must come before the text.
  // `length` is then overwritten with the text's count, and the tag can be read only after the
  // final step.
  if (EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes_of(kEncryptionLabel),
                       static_cast<int>(kEncryptionLabel.size())) <= 0 ||
      EVP_CipherUpdate(ctx.get(), sealed.data(), &length, bytes_of(plaintext),
                       static_cast<int>(plaintext.size())) <= 0 ||
      EVP_CipherFinal_ex(ctx.get(), sealed.data() + length, &final_length) <= 0 ||
      static_cast<std::size_t>(length + final_length) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                          sealed.data() + plaintext.size()) <= 0) {
    return encrypt_failed();
  }
  EncryptedSecret secret;
  secret.nonce_base64 = base64_encode(std::span<const std::uint8_t>(nonce));
  secret.ciphertext_base64 = base64_encode(std::span<const std::uint8_t>(sealed));
  return secret;
}

Result<std::string> decrypt_secret(const EncryptedSecret& secret, std::string_view device_id) {
  if (secret.version != kSecretVersion || secret.algorithm != kSecretAlgorithm) {
    return fail(AppError::parse("Unsupported Mistral API key format"));
  }
  auto nonce = base64_decode(secret.nonce_base64);
  if (!nonce || nonce->size() != kNonceLength) {
    return fail(AppError::parse("Stored Mistral API key nonce is invalid"));
  }
  auto sealed = base64_decode(secret.ciphertext_base64);
  if (!sealed) {
    return fail(AppError::parse("Stored Mistral API key ciphertext is invalid"));
  }
  LocalKey key;
  if (!derive_local_key(device_id, key)) {
    return fail(AppError::internal("Failed to derive local encryption key"));
  }
  CipherCtx ctx = gcm_context(false, key, nonce->data());
  if (!ctx) {
    return fail(AppError::internal("Failed to initialize local decryption"));
  }
  // Too short to hold a tag: nothing to authenticate, so it cannot be ours.
  if (sealed->size() < kTagLength || sealed->size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(AppError::authentication(std::string(kAuthenticationFailed)));
  }
  std::size_t text_length = sealed->size() - kTagLength;
  ClearBuffer clear(text_length);
  int length = 0;
  int final_length = 0;
  // The stored tag starts at text_length and is handed over before the final step, which compares
  // it. The label must be the one used for sealing, or that comparison fails.
  bool opened = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength),
                                    sealed->data() + text_length) > 0 &&
                EVP_CipherUpdate(ctx.get(), nullptr, &length, bytes_of(kEncryptionLabel),
                                 static_cast<int>(kEncryptionLabel.size())) > 0 &&
                EVP_CipherUpdate(ctx.get(), clear.data(), &length, sealed->data(),
                                 static_cast<int>(text_length)) > 0 &&
                EVP_CipherFinal_ex(ctx.get(), clear.data() + length, &final_length) > 0;
  // Until the final step succeeds the bytes in `clear` are unverified, so nothing is read from
  // them. Another device's key and altered data both end here.
  if (!opened) {
    return fail(AppError::authentication(std::string(kAuthenticationFailed)));
  }
  std::string_view text{reinterpret_cast<const char*>(clear.data()), clear.size()};
  if (!is_valid_utf8(text)) {
    return fail(AppError::parse("Stored Mistral API key is not valid UTF-8"));
  }
  // This copy lives on after `clear` is wiped; wiping it is up to the caller.
  return std::string(text);
}

void wipe(std::string& secret) noexcept {
  // OPENSSL_cleanse is not optimised away as a plain memset might be. It must run before clear(),
  // which sets the size to 0.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace tessarine::infrastructure
