// Minisign signatures, checked with OpenSSL: Ed25519 over the file's BLAKE2b-512 hash (the
// "ED" algorithm), plus the global signature that binds the trusted comment. The legacy
// unhashed "Ed" form is refused: our releases are always signed hashed.
//
// Formats (every line ends with a line feed; a CR before it is tolerated):
//   public key:  "untrusted comment: ..." / Base64 of "Ed" + 8-byte key id + 32-byte key
//   signature:   "untrusted comment: ..." / Base64 of "ED" + key id + 64-byte signature /
//                "trusted comment: ..." / Base64 of the 64-byte signature of
//                (signature bytes + trusted comment text)
// Pure functions; verify_contents and verify_file read the file. Errors are display texts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessarine::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the two-line public-key text.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text);
// From the Base64 form of that text (152 characters for the usual comment line).
std::expected<MinisignPublicKey, std::string> parse_public_key_base64(std::string_view base64);

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// The signature is one of `key`'s and its trusted comment is the one signed with it. Needs no
// file, so a release can be judged by its comment before it is downloaded.
std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature);

// Only that the signature was made with `key` over the file's contents: for a signature whose
// key and trusted comment `verify_trusted_comment` has already accepted.
std::expected<void, std::string> verify_contents(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 const std::filesystem::path& file);

// The signature was made with `key` over the file's contents, and its trusted comment is the
// one signed with it.
std::expected<void, std::string> verify_file(const MinisignPublicKey& key,
                                             const MinisignSignature& signature,
                                             const std::filesystem::path& file);

}  // namespace tessarine::updater
