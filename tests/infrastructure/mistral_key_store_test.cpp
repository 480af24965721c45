/*
 * Checks how the Mistral API key is stored encrypted in the settings, read back, and refused once
 * something it depends on has changed. Each test opens a UserSettingsState on a fresh data home.
 * Saving through the state writes the encrypted record and a readable hint, while store_secret
 * plants a record directly and so gets altered ones past the saving code. Decryption also depends
 * on the identifier in .device_id, so some tests change that file between saving and decrypting.
 * Results are compared as display texts, which fixes the wording the user sees.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>

#include "infrastructure/device_id.hpp"
#include "infrastructure/settings.hpp"
#include "infrastructure/text/base64.hpp"
#include "support/fresh_data_home.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::read_text_file;
using tessarine::testing::write_text_file;

// One text serves every failed decryption, because GCM reports only that the tag does not match,
// not whether the key, the nonce or the data is at fault.
constexpr const char* kAuthenticationText =
    "Authentication Error: The saved Mistral API key cannot be decrypted on this device. Enter it "
    "again.";

// Flips the lowest bit of one decoded byte and encodes again. The result is valid base64 of the
// same length, so it passes the format checks and fails only at decryption. An index past the end
// throws.
std::string flip_byte(const std::string& base64, std::size_t index) {
  auto bytes = base64_decode(base64).value();
  bytes.at(index) ^= 0x01;
  return base64_encode(bytes);
}

class MistralKeyStoreTest : public ::testing::Test {
 protected:
  // Done here and not in a constructor, because a fatal failure in SetUp keeps the test body from
  // running with an empty state_.
  void SetUp() override {
    auto state = UserSettingsState::initialize();
    ASSERT_TRUE(state) << state.error().display();
    state_ = *state;
  }

  // Throws if no key is stored, so a test has to save one first.
  EncryptedSecret stored_secret() const { return state_->get().mistral_api_key_encrypted.value(); }
  // Replaces the record as it is, without encrypting anything or touching the hint.
  void store_secret(const EncryptedSecret& secret) {
    ASSERT_TRUE(state_->modify([&](UserSettings& s) { s.mistral_api_key_encrypted = secret; }));
  }
  // The key in clear, "<none>" or the error's display text.
  std::string decrypted() const { return decrypted(*state_); }
  static std::string decrypted(const UserSettingsState& state) {
    auto key = state.decrypt_mistral_api_key();
    if (!key) {
      return key.error().display();
    }
    return key->value_or("<none>");
  }
  // Success gives the plain text "no error", so an unexpected success shows up as a readable
  // mismatch.
  std::string decrypt_error() const {
    auto key = state_->decrypt_mistral_api_key();
    return key ? "no error" : key.error().display();
  }

  // Declared before state_, so the fresh data home is in place before SetUp opens the settings and
  // is destroyed after state_.
  tessarine::testing::FreshDataHome home_;
  std::shared_ptr<UserSettingsState> state_;
};

TEST_F(MistralKeyStoreTest, SavedKeyIsTrimmedHintedAndDecryptsFromTheFile) {
  auto hint = state_->save_mistral_api_key("  sk-live-abcdef\t\n");
  ASSERT_TRUE(hint) << hint.error().display();
  // The hint comes from the trimmed key; taken from the raw input it would end in the tab and the
  // newline.
  EXPECT_EQ(*hint, "cdef");

  // A fresh store reads the record back from settings.json.
  auto reopened = UserSettingsState::initialize();
  ASSERT_TRUE(reopened);
  UserSettings settings = (*reopened)->get();
  EXPECT_EQ(settings.mistral_api_key_hint, "cdef");
  const EncryptedSecret& secret = settings.mistral_api_key_encrypted.value();
  EXPECT_EQ(secret.version, 1);
  EXPECT_EQ(secret.algorithm, "AES-256-GCM");
  // The 12 bytes of a GCM nonce encode to 12 / 3 * 4 = 16 characters, with no padding.
  EXPECT_EQ(secret.nonce_base64.size(), 16u);
  // GCM keeps the length of the text and adds a tag of 16 bytes: 14 + 16 = 30.
  EXPECT_EQ(base64_decode(secret.ciphertext_base64).value().size(),
            std::string("sk-live-abcdef").size() + 16);
  EXPECT_THAT(read_text_file(home_.product_dir() / "settings.json"),
              ::testing::Not(::testing::HasSubstr("sk-live")));

  auto key = (*reopened)->decrypt_mistral_api_key();
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_EQ(*key, "sk-live-abcdef");
}

TEST_F(MistralKeyStoreTest, HintIsTheLastFourCharactersNotBytes) {
  struct Case {
    const char* key;
    const char* hint;
  };
  // A key of up to four characters is its own hint. Each umlaut takes two bytes in UTF-8, so the
  // last four bytes of the third key would give only "Üß"; the fourth key mixes characters of one
  // to four bytes.
  const Case cases[] = {{"abc", "abc"}, {"abcd", "abcd"}, {"key-ÄÖÜß", "ÄÖÜß"}, {"x😀é€ü", "😀é€ü"}};
  for (const Case& c : cases) {
    EXPECT_EQ(state_->save_mistral_api_key(c.key), c.hint);
    EXPECT_EQ(decrypted(), c.key);
  }
}

TEST_F(MistralKeyStoreTest, BlankKeyIsRefusedAndKeepsTheStoredOne) {
  ASSERT_TRUE(state_->save_mistral_api_key("first-key"));
  // The no-break space shows that blank means more than ASCII white space.
  auto refused = state_->save_mistral_api_key(" \t\u00a0 ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Bad Request: Mistral API key is required");
  EXPECT_EQ(decrypted(), "first-key");
  EXPECT_EQ(state_->get().mistral_api_key_hint, "-key");
}

TEST_F(MistralKeyStoreTest, SavingTheSameKeyTwiceDrawsANewNonce) {
  ASSERT_TRUE(state_->save_mistral_api_key("same-key"));
  EncryptedSecret first = stored_secret();
  ASSERT_TRUE(state_->save_mistral_api_key("same-key"));
  EncryptedSecret second = stored_secret();
  // Using a nonce twice under the same key breaks GCM, so equal keys must still give different
  // records.
  EXPECT_NE(first.nonce_base64, second.nonce_base64);
  EXPECT_NE(first.ciphertext_base64, second.ciphertext_base64);
  // Each record carries its own nonce, so the older one still opens after the newer one was saved.
  for (const auto& secret : {first, second}) {
    store_secret(secret);
    EXPECT_EQ(decrypted(), "same-key");
  }
}

TEST_F(MistralKeyStoreTest, NoStoredKeyDecryptsToNoneWithoutTouchingTheIdentifier) {
  auto key = state_->decrypt_mistral_api_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, std::nullopt);
  // With nothing to decrypt, the identifier file must not be created as a side effect.
  EXPECT_FALSE(fs::exists(home_.product_dir() / ".device_id"));
}

TEST_F(MistralKeyStoreTest, TamperedRecordsFailWithTheirTexts) {
  ASSERT_TRUE(state_->save_mistral_api_key("sk-tamper-test"));
  const EncryptedSecret good = stored_secret();
  // The 14 characters of the key plus the 16-byte tag make 30 bytes, so the last index, 29, lies
  // in the tag.
  const std::size_t sealed_size = base64_decode(good.ciphertext_base64).value().size();
  struct Case {
    const char* name;
    std::function<void(EncryptedSecret&)> tamper;
    const char* expected;
  };
  const char* format = "Parse Error: Unsupported Mistral API key format";
  const char* nonce = "Parse Error: Stored Mistral API key nonce is invalid";
  const char* ciphertext = "Parse Error: Stored Mistral API key ciphertext is invalid";
  // The expected texts fix the order of the checks: format, nonce, ciphertext encoding, then
  // decryption. A ciphertext that decodes but is too short to hold a tag counts as failed
  // authentication, not as a parse error.
  const Case cases[] = {
      {"version 2", [](EncryptedSecret& s) { s.version = 2; }, format},
      {"other algorithm", [](EncryptedSecret& s) { s.algorithm = "AES-128-GCM"; }, format},
      {"algorithm case", [](EncryptedSecret& s) { s.algorithm = "aes-256-gcm"; }, format},
      // Format is checked before the nonce.
      {"format and nonce",
       [](EncryptedSecret& s) {
         // Both fields are wrong, and only the complaint about the format may appear.
         s.version = 0;
         s.nonce_base64 = "!";
       },
       format},
      {"nonce of 11 bytes", [](EncryptedSecret& s) { s.nonce_base64 = "AAAAAAAAAAAAAAA="; }, nonce},
      {"nonce of 13 bytes", [](EncryptedSecret& s) { s.nonce_base64 = "AAAAAAAAAAAAAAAAAA=="; },
       nonce},
      {"nonce without padding", [](EncryptedSecret& s) { s.nonce_base64 = "AAAAAAAAAAAAAAA"; },
       nonce},
      {"nonce bad symbol", [](EncryptedSecret& s) { s.nonce_base64 = "AAAAAAAAAAAAAAA*"; }, nonce},
      {"nonce before ciphertext",
       [](EncryptedSecret& s) {
         // Both fields are wrong again; the text has to name the nonce, which is checked first.
         s.nonce_base64 = "";
         s.ciphertext_base64 = "%%%%";
       },
       nonce},
      {"ciphertext not base64", [](EncryptedSecret& s) { s.ciphertext_base64 = "not base64!"; },
       ciphertext},
      {"ciphertext url alphabet", [](EncryptedSecret& s) { s.ciphertext_base64 = "-_-_"; },
       ciphertext},
      {"empty ciphertext", [](EncryptedSecret& s) { s.ciphertext_base64 = ""; },
       kAuthenticationText},
      {"shorter than the tag",
       [](EncryptedSecret& s) { s.ciphertext_base64 = base64_encode(std::string(15, 'x')); },
       kAuthenticationText},
      {"flipped ciphertext byte",
       [](EncryptedSecret& s) { s.ciphertext_base64 = flip_byte(s.ciphertext_base64, 0); },
       kAuthenticationText},
      {"flipped tag byte",
       [sealed_size](EncryptedSecret& s) {
         s.ciphertext_base64 = flip_byte(s.ciphertext_base64, sealed_size - 1);
       },
       kAuthenticationText},
      {"other nonce", [](EncryptedSecret& s) { s.nonce_base64 = flip_byte(s.nonce_base64, 3); },
       kAuthenticationText},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so one case's change does not carry over to the next.
    EncryptedSecret secret = good;
    c.tamper(secret);
    store_secret(secret);
    EXPECT_EQ(decrypt_error(), c.expected) << c.name;
  }
  // The untouched record still opens, so the failures above came from the changed records and left
  // nothing broken behind.
  store_secret(good);
  EXPECT_EQ(decrypted(), "sk-tamper-test");
}

TEST_F(MistralKeyStoreTest, PlaintextThatIsNotUtf8IsRefused) {
  auto device_id = get_device_fingerprint();
  ASSERT_TRUE(device_id);
  // The bytes 0xff and 0xfe never occur in UTF-8. Encrypted under this device's own identifier,
  // they pass authentication, and only the check of the decrypted text can refuse them.
  auto secret = encrypt_secret("key\xff\xfe", *device_id);
  ASSERT_TRUE(secret);
  store_secret(*secret);
  EXPECT_EQ(decrypt_error(), "Parse Error: Stored Mistral API key is not valid UTF-8");
}

TEST_F(MistralKeyStoreTest, AnotherInstallationsIdentifierCannotOpenTheKey) {
  ASSERT_TRUE(state_->save_mistral_api_key("sk-moved"));
  const fs::path id_file = home_.product_dir() / ".device_id";
  // Kept so that the end of the test can put it back. The file exists because saving the key
  // needed the identifier.
  const std::string original = read_text_file(id_file);

  write_text_file(id_file, "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(decrypt_error(), kAuthenticationText);
  // The identifier's case is part of the key material.
  std::string upper = original;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // An identifier made only of digits has no other upper-case form and would still open the key.
  if (upper != original) {
    write_text_file(id_file, upper);
    EXPECT_EQ(decrypt_error(), kAuthenticationText);
  }
  // A deleted identifier is replaced by a new one, under which the key is lost too.
  fs::remove(id_file);
  EXPECT_EQ(decrypt_error(), kAuthenticationText);
  // A failed decryption leaves the record in place, so the key is usable again once the right
  // identifier is back, as the next step shows.
  EXPECT_TRUE(state_->get().mistral_api_key_encrypted.has_value());

  // A line end after the identifier is not part of the key material.
  write_text_file(id_file, original + "\n");
  EXPECT_EQ(decrypted(), "sk-moved");
}

TEST_F(MistralKeyStoreTest, UnavailableIdentifierIsReportedTwiceAsInternal) {
  ASSERT_TRUE(state_->save_mistral_api_key("sk-key"));
  fs::remove(home_.product_dir() / ".device_id");
  // A directory with something in it takes the file's place, so the identifier can neither be read
  // nor written there.
  fs::create_directories(home_.product_dir() / ".device_id" / "blocker");
  // The prefix appears twice because the display text of one internal error becomes the message of
  // another. What follows is left open.
  auto expected_prefix = "Internal Error: Internal Error: Failed to write device ID: ";
  EXPECT_THAT(decrypt_error(), ::testing::StartsWith(expected_prefix));
  auto saved = state_->save_mistral_api_key("sk-other");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().display(), ::testing::StartsWith(expected_prefix));
  // Still the hint of "sk-key", where "sk-other" would give "ther": the refused save changed
  // nothing.
  EXPECT_EQ(state_->get().mistral_api_key_hint, "-key");
}

// A settings save on one thread and a key save on another start together; whichever replaces
// the record last must still carry the other's change.
TEST_F(MistralKeyStoreTest, ConcurrentSettingsAndKeySavesBothSurvive) {
  // Creates the identifier beforehand, so the rounds race over the settings alone and not over its
  // first creation.
  ASSERT_TRUE(get_device_fingerprint());
  for (int round = 0; round < 25; ++round) {
    // Back to the defaults, so that no value from the round before can pass for one saved in this
    // round.
    ASSERT_TRUE(state_->replace(UserSettings{}));
    PublicUserSettings wanted;
    wanted.default_author = "Author " + std::to_string(round);
    wanted.output_directory = "/books/" + std::to_string(round);
    // Adding 1000 gives four digits in every round, so the hint differs each time: round 7 has
    // "1007".
    const std::string key = "sk-round-key-" + std::to_string(1000 + round);
    // Holds each thread until both have arrived, which makes the two saves overlap as far as
    // possible.
    std::latch start(2);
    {
      // Both threads join at the end of the block, so the checks below see two finished saves. A
      // failed ASSERT inside leaves only its own thread's function.
      std::jthread settings_save([&] {
        start.arrive_and_wait();
        ASSERT_TRUE(state_->update_public(wanted));
      });
      std::jthread key_save([&] {
        start.arrive_and_wait();
        ASSERT_TRUE(state_->save_mistral_api_key(key));
      });
    }
    UserSettings now = state_->get();
    ASSERT_EQ(now.default_author, wanted.default_author) << "round " << round;
    ASSERT_EQ(now.output_directory, wanted.output_directory) << "round " << round;
    ASSERT_EQ(now.mistral_api_key_hint, key.substr(key.size() - 4)) << "round " << round;
    ASSERT_EQ(decrypted(), key);
    // The file is parsed on its own as well, since the record in memory could be right while an
    // older one was written last.
    auto on_disk = parse_user_settings(read_text_file(home_.product_dir() / "settings.json"));
    ASSERT_TRUE(on_disk);
    ASSERT_EQ(*on_disk, now) << "round " << round;
  }
}

}  // namespace
}  // namespace tessarine::infrastructure
