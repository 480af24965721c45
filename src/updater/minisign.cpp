/*
 * Parses minisign keys and signatures and checks them with OpenSSL. Both parsers split the text
 * into lines, decode the Base64 ones to an exact length and copy fields from fixed offsets.
 * Checking has three parts: the key ids match, the Ed25519 signature fits the file's BLAKE2b-512
 * hash, and the global signature covers the first signature together with the trusted comment.
 * verify_file runs all three, while verify_trusted_comment and verify_contents split them so that
 * the comment can be judged before a file exists.
 */
#include "updater/minisign.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/text/base64.hpp"

namespace tessarine::updater {
namespace {

// The trailing space is part of the prefix, so a line that ends at the colon is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm letters, an 8-byte key id, then the key or the signature: 42 and 74 bytes. The
// parsers' copy offsets 2 and 10 follow from this layout.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// This deleter and the two below let unique_ptr release the C handles on every return path.
// unique_ptr does not call its deleter for null, so a failed fopen never reaches fclose.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The text split at line feeds; a CR before a line feed is dropped, and a last empty line
// (after the final line feed) does not count.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into the caller's text and are valid only as long as it is. "a\r\nb\n"
  // gives "a" and "b", but an empty line in the middle is kept and counts towards the parsers'
  // line totals.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The exact size check is what keeps the callers' fixed offsets within the decoded bytes. `what`
// only names the item in the error text.
std::expected<std::vector<std::uint8_t>, std::string> decode_line(std::string_view line,
                                                                  std::size_t size,
                                                                  std::string_view what) {
  auto bytes = infrastructure::base64_decode(line);
  if (!bytes || bytes->size() != size)
    return std::unexpected(fmt::format("The {} is not valid", what));
  return std::move(*bytes);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                    const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
                    std::size_t length) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  // The digest type stays null because Ed25519 does its own hashing and OpenSSL accepts no
  // separate digest for it.
  if (!key || !context ||
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Ed25519 needs the one-shot call with the whole message. Only 1 means a match; a mismatch and
  // an internal error both end as false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message, length) == 1;
}

// Hashes in blocks of 64 KiB, so memory use does not grow with the size of the update.
std::expected<std::array<std::uint8_t, 64>, std::string> blake2b_of_file(
    const std::filesystem::path& file) {
  std::unique_ptr<std::FILE, FileClose> input(std::fopen(file.c_str(), "rb"));
  std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
  if (!input)
    return std::unexpected(std::string("The downloaded update cannot be read"));
  if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1)
    return std::unexpected(std::string("The update cannot be hashed"));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input.get());
    if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1)
      return std::unexpected(std::string("The update cannot be hashed"));
    // fread returns less than asked only at the end of the file or on an error, and ferror tells
    // them apart; without that test a partly read file would be hashed as if complete. A file of
    // exactly 65536 bytes takes a second read, which returns 0.
    if (got < buffer.size()) {
      if (std::ferror(input.get()))
        return std::unexpected(std::string("The downloaded update cannot be read"));
      break;
    }
  }
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
    return std::unexpected(std::string("The update cannot be hashed"));
  return digest;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // Exactly two lines are accepted, so extra text after the key is an error. What follows the
  // prefix on the first line is ignored.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return std::unexpected(std::string("The update public key is not valid"));
  auto bytes = decode_line(lines[1], kPublicKeyBytes, "update public key");
  if (!bytes)
    return std::unexpected(bytes.error());
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return std::unexpected(std::string("The update public key is not an Ed25519 key"));
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

// The decoded bytes are the complete two-line text, whose second line is Base64 again, so the key
// is decoded twice.
std::expected<MinisignPublicKey, std::string> parse_public_key_base64(std::string_view base64) {
  auto text = infrastructure::base64_decode(base64);
  if (!text)
    return std::unexpected(std::string("The update public key is not valid"));
  return parse_public_key(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("The update signature is not valid"));
  auto signature_bytes = decode_line(lines[1], kSignatureBytes, "update signature");
  if (!signature_bytes)
    return std::unexpected(signature_bytes.error());
  // The second letter's case matters: keys carry "Ed", but signatures must carry "ED", the form
  // made over a hash. verify_contents relies on this, since it checks the digest and not the raw
  // file.
  if ((*signature_bytes)[0] != 'E' || (*signature_bytes)[1] != 'D')
    return std::unexpected(std::string("The update signature uses an unsupported algorithm"));
  auto global = decode_line(lines[3], 64, "update signature");
  if (!global)
    return std::unexpected(global.error());
  MinisignSignature signature;
  std::copy_n(signature_bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(signature_bytes->begin() + 10, signature.signature.size(),
              signature.signature.begin());
  // The prefix is cut off because the global signature does not cover it.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

namespace {

// The id is only a label that gives a clearer error for the wrong key. Proof comes from the
// Ed25519 checks, which use the key itself.
std::expected<void, std::string> same_key(const MinisignPublicKey& key,
                                          const MinisignSignature& signature) {
  if (signature.key_id != key.key_id)
    return std::unexpected(std::string("The update was signed with another key"));
  return {};
}

std::expected<void, std::string> comment_signed(const MinisignPublicKey& key,
                                                const MinisignSignature& signature) {
  // Rebuilds the signed message: the 64 signature bytes followed directly by the comment text,
  // with no separator or line feed. A 20-character comment makes 84 bytes. Including the signature
  // ties the comment to this one file's signature, so it cannot be moved to another.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!ed25519_verify(key.key, signature.global_signature, signed_comment.data(),
                      signed_comment.size())) {
    return std::unexpected(std::string("The update signature's trusted comment was altered"));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature) {
  if (auto same = same_key(key, signature); !same)
    return same;
  return comment_signed(key, signature);
}

// Does not compare key ids, so a signature from another key is reported here as not matching the
// contents.
std::expected<void, std::string> verify_contents(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 const std::filesystem::path& file) {
  auto digest = blake2b_of_file(file);
  if (!digest)
    return std::unexpected(digest.error());
  if (!ed25519_verify(key.key, signature.signature, digest->data(), digest->size()))
    return std::unexpected(std::string("The update's signature does not match its contents"));
  return {};
}

// The id comparison comes first because it is cheap and avoids hashing a large file for the wrong
// key. The comment is checked last, so altered contents are reported before an altered comment.
std::expected<void, std::string> verify_file(const MinisignPublicKey& key,
                                             const MinisignSignature& signature,
                                             const std::filesystem::path& file) {
  if (auto same = same_key(key, signature); !same)
    return same;
  if (auto contents = verify_contents(key, signature, file); !contents)
    return contents;
  return comment_signed(key, signature);
}

}  // namespace tessarine::updater
