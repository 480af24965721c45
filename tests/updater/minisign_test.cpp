// Signatures made with a key pair of the test's own, checked as the updater checks releases.
#include <gtest/gtest.h>

#include "infrastructure/text/base64.hpp"
#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"

namespace tessarine::updater {
namespace {

using testing::MinisignSigner;
using testing::TempDir;
using testing::write_text_file;

// Replaces the line `index` of a four-line signature text.
std::string with_line(const std::string& text, int index, const std::string& line) {
  // Splits the text at its newlines, swaps one entry and joins the rest unchanged. It relies on
  // the text ending in a newline, because the next line starts one past the newline just found.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // An index past the last line throws here, so a mistyped case cannot pass as an unaltered
  // signature.
  lines.at(index) = line;
  std::string joined;
  for (const auto& each : lines)
    joined += each + "\n";
  return joined;
}

// The Base64 line with one byte of its decoded form flipped.
std::string flip_byte(const std::string& base64_line, std::size_t at) {
  // The result is valid Base64 of the same length, so it still parses and the damage has to be
  // noticed by verification. Flipping the lowest bit changes any byte value, and `at` throws for a
  // position outside the decoded bytes.
  auto bytes = infrastructure::base64_decode(base64_line).value();
  bytes.at(at) ^= 0x01;
  return infrastructure::base64_encode(std::span<const std::uint8_t>(bytes));
}

// Counts lines from 0, as with_line does, and leaves the newline out so that the result can go
// straight to the Base64 decoder.
std::string line_of(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i)
    start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(MinisignTest, PublicKeyReadsFromTheCompiledInForm) {
  const MinisignSigner signer;
  const std::string base64 = signer.public_key_base64();
  // Base64 turns three bytes into four characters, so 152 characters hold 112 to 114 bytes: the
  // whole key text, comment line included, encoded once more.
  EXPECT_EQ(base64.size(), 152u);
  const auto key = parse_public_key_base64(base64);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->key_id, signer.key_id());

  // The first two fail as an encoding or as empty text. The last two decode well but lack a usable
  // key: one has no second line, and the other's key line holds two bytes where a minisign key
  // needs 42.
  for (const std::string& bad :
       {std::string("not base64"), std::string(""),
        infrastructure::base64_encode(std::string_view("only one line\n")),
        infrastructure::base64_encode(std::string_view("untrusted comment: x\nRWQ=\n"))}) {
    EXPECT_FALSE(parse_public_key_base64(bad).has_value()) << bad;
  }
}

TEST(MinisignTest, AcceptsOnlyTheSignedFileWithItsTrustedComment) {
  const MinisignSigner signer;
  const TempDir dir;
  const std::string contents(100000, 'x');
  write_text_file(dir / "release.zip", contents);
  const auto key = parse_public_key(signer.public_key_text()).value();
  const std::string good = signer.sign(contents, "timestamp:1740819900\tfile:release.zip");

  // Parsing only reads the text and already yields the trusted comment. What it says is proven
  // only once verification succeeds.
  const auto signature = parse_signature(good);
  ASSERT_TRUE(signature.has_value()) << signature.error();
  EXPECT_EQ(signature->trusted_comment, "timestamp:1740819900\tfile:release.zip");
  EXPECT_TRUE(verify_file(key, *signature, dir / "release.zip").has_value());

  // The same signature does not cover a file that differs in one byte.
  std::string changed = contents;
  // The length stays at 100000, so only the bytes can give the change away.
  changed[5000] = 'y';
  write_text_file(dir / "changed.zip", changed);
  EXPECT_EQ(verify_file(key, *signature, dir / "changed.zip").error(),
            "The update's signature does not match its contents");
  EXPECT_TRUE(verify_contents(key, *signature, dir / "release.zip").has_value());
  EXPECT_EQ(verify_contents(key, *signature, dir / "changed.zip").error(),
            "The update's signature does not match its contents");

  // Each case alters one part and leaves the text parseable, so that the error shows which check
  // refused it.
  struct Case {
    const char* name;
    std::string signature_text;
    const char* error;
  };
  const Case cases[] = {
      {"signature byte flipped", with_line(good, 1, flip_byte(line_of(good, 1), 20)),
       "The update's signature does not match its contents"},
      {"trusted comment altered", with_line(good, 2, "trusted comment: timestamp:0"),
       "The update signature's trusted comment was altered"},
      {"global signature flipped", with_line(good, 3, flip_byte(line_of(good, 3), 0)),
       "The update signature's trusted comment was altered"},
      {"another key id", with_line(good, 1, flip_byte(line_of(good, 1), 2)),
       "The update was signed with another key"},
  };
  for (const auto& [name, text, error] : cases) {
    const auto parsed = parse_signature(text);
    // A parse failure here would mean the case never reached verification.
    ASSERT_TRUE(parsed.has_value()) << name;
    const auto verified = verify_file(key, *parsed, dir / "release.zip");
    ASSERT_FALSE(verified.has_value()) << name;
    EXPECT_EQ(verified.error(), error) << name;
  }

  // A second key pair that claims the first one's id still fails on the signature.
  MinisignSigner impostor;
  // With equal ids the comparison of ids passes, and the refusal has to come from the public key
  // itself.
  impostor.set_key_id(signer.key_id());
  const auto forged = parse_signature(impostor.sign(contents)).value();
  EXPECT_FALSE(verify_file(key, forged, dir / "release.zip").has_value());
}

TEST(MinisignTest, MalformedSignatureTextsAreRefused) {
  const MinisignSigner signer;
  const std::string good = signer.sign("data");
  // Made from a good line so that length and encoding stay right and the algorithm is the one
  // thing left to refuse.
  const std::string legacy_line = [&] {
    auto bytes = infrastructure::base64_decode(line_of(good, 1)).value();
    bytes[1] = 'd';  // "Ed": the unhashed legacy algorithm
    return infrastructure::base64_encode(std::span<const std::uint8_t>(bytes));
  }();
  // "AAAA" is valid Base64 but decodes to three bytes, too few for a signature, while "!!" is not
  // Base64 at all. Only the legacy line gets an error of its own.
  const std::pair<std::string, const char*> cases[] = {
      {"", "The update signature is not valid"},
      {good.substr(0, good.find("trusted comment")), "The update signature is not valid"},
      {with_line(good, 0, "comment: x"), "The update signature is not valid"},
      {with_line(good, 1, "AAAA"), "The update signature is not valid"},
      {with_line(good, 1, legacy_line), "The update signature uses an unsupported algorithm"},
      {with_line(good, 3, "!!"), "The update signature is not valid"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_signature(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
  // Lines ended by CR LF read the same.
  std::string crlf;
  for (char c : good)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_signature(crlf).has_value());
}

}  // namespace
}  // namespace tessarine::updater
