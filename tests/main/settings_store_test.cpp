/*
 * Checks how user settings are read, written and kept, from the pure text functions up to the
 * store on disk. The reader fills absent keys with defaults and names the faulty key; the writer
 * produces one fixed layout that the reader accepts again. The store tests load the file through
 * UserSettingsState::initialize, change it through the save command, and compare the record in
 * memory with the file. Several of them damage the file or its directory first, to see that an
 * error is reported and earlier data is left alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "infrastructure/settings.hpp"
#include "main/settings_commands.hpp"
#include "main/startup_settings.hpp"
#include "support/child_process.hpp"
#include "support/fresh_data_home.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::FreshDataHome;
using tessarine::testing::read_text_file;
using tessarine::testing::write_text_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exact bytes of a first-start file: fixed key order, two-space indent, nulls written out and
// a final newline. It is compared as a whole, so a changed default, key or order in the writer has
// to be repeated here.
constexpr const char* kDefaultFile = R"({
  "http_port": 8765,
  "default_author": "Tessarine User",
  "mistral_api_key_encrypted": null,
  "mistral_api_key_hint": null,
  "output_format": "epub",
  "kindle_email": null,
  "sender_email": null,
  "auto_send_to_kindle": false,
  "output_directory": null,
  "open_folder_after_conversion": true,
  "keep_temp_files": false,
  "network_timeout": 60,
  "enable_image_optimization": true,
  "enable_debug_mode": false
}
)";

// Starts from a default record, so an expected value spells out only the fields that differ from
// the defaults.
template <class Change>
UserSettings settings_with(Change change) {
  UserSettings settings;
  change(settings);
  return settings;
}

// The four values set here all differ from the defaults, so a save that had no effect could not
// pass for a successful one.
PublicUserSettings some_public_settings() {
  PublicUserSettings settings;
  settings.http_port = 9000;
  settings.default_author = "Ada";
  settings.output_directory = "/books";
  settings.enable_debug_mode = true;
  return settings;
}

// ---- Reading settings.json ------------------------------------------------------------------

TEST(SettingsReaderTest, AcceptedFiles) {
  struct Case {
    const char* text;
    UserSettings expected;
  };
  const UserSettings with_folder =
      settings_with([](UserSettings& s) { s.output_directory = "/home/u/Books"; });
  // The largest accepted values: 65535 is 2^16 - 1 and 18446744073709551615 is 2^64 - 1. The
  // rejected cases below use the next number up for each.
  const UserSettings extremes = settings_with([](UserSettings& s) {
    s.http_port = 65535;
    s.network_timeout = 18446744073709551615ull;
  });
  // Version 7, the algorithm "other" and the one-letter texts are accepted as they stand: reading
  // the file checks types and ranges, not whether the secret could be decrypted.
  const UserSettings with_secret = settings_with([](UserSettings& s) {
    s.mistral_api_key_encrypted = EncryptedSecret{7, "other", "n", "c"};
    s.mistral_api_key_hint = "wxyz";
  });
  const UserSettings author = settings_with([](UserSettings& s) { s.default_author = "Ünï"; });
  const Case cases[] = {
      {"{}", UserSettings{}},
      {"  \n{ }\n\t ", UserSettings{}},
      {R"({"output_directory": "/home/u/Books"})", with_folder},
      {R"({"output_directory": null, "kindle_email": null})", UserSettings{}},
      {R"({"http_port": 65535, "network_timeout": 18446744073709551615})", extremes},
      {R"({"mistral_api_key_encrypted": {"version": 7, "algorithm": "other", "nonce_base64": "n",
           "ciphertext_base64": "c", "extra": [1]}, "mistral_api_key_hint": "wxyz"})",
       with_secret},
      {R"({"unknown": [1, {"deep": null}], "default_author": "Ünï", "another": "x"})", author},
  };
  for (const Case& c : cases) {
    auto parsed = parse_user_settings(c.text);
    ASSERT_TRUE(parsed) << c.text << "\n" << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(SettingsReaderTest, RejectedFilesNameTheProblem) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // Positions count from 1: in "{} x" the braces are columns 1 and 2, the space is 3 and the stray
  // x is 4. 8765.0 is refused although its value is whole, and version 256 is one more than eight
  // bits can hold. Null is refused for http_port and default_author, which are not optional.
  const Case cases[] = {
      {"", "line 1"},
      {"{} x", "line 1, column 4"},
      {"{}{}", "column"},
      {"[]", "expected struct UserSettings"},
      {"null", "expected struct UserSettings"},
      {R"({"http_port": null})", "`http_port`"},
      {R"({"http_port": 65536})", "`http_port`"},
      {R"({"http_port": -1})", "`http_port`"},
      {R"({"http_port": 8765.0})", "`http_port`"},
      {R"({"network_timeout": 18446744073709551616})", "`network_timeout`"},
      {R"({"open_folder_after_conversion": "yes"})", "`open_folder_after_conversion`"},
      {R"({"default_author": null})", "`default_author`"},
      {R"({"kindle_email": 5})", "`kindle_email`"},
      {"{\n  \"http_port\": 1,\n  \"http_port\": 2\n}", "duplicate field `http_port` at line 3"},
      {R"({"mistral_api_key_encrypted": 1})", "`mistral_api_key_encrypted`"},
      {R"({"mistral_api_key_encrypted": {"version": 1, "algorithm": "AES-256-GCM",
           "ciphertext_base64": "c"}})",
       "missing field `nonce_base64`"},
      {R"({"mistral_api_key_encrypted": {"version": 256, "algorithm": "a", "nonce_base64": "n",
           "ciphertext_base64": "c"}})",
       "`version`"},
      {R"({"mistral_api_key_encrypted": {"version": 1, "version": 1, "algorithm": "a",
           "nonce_base64": "n", "ciphertext_base64": "c"}})",
       "duplicate field `version`"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_user_settings(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_THAT(parsed.error(), HasSubstr(c.message_part)) << c.text;
  }
}

TEST(SettingsReaderTest, TypeErrorsNameTheKeysPosition) {
  auto parsed =
      parse_user_settings("{\n  \"auto_send_to_kindle\": true,\n  \"http_port\": null\n}");
  ASSERT_FALSE(parsed);
  EXPECT_THAT(parsed.error(), HasSubstr("line 3"));
}

TEST(SettingsWriterTest, WritesEveryKeyInFixedOrderWhateverTheInputOrder) {
  // The input is in reverse order on both levels: enable_debug_mode comes before http_port, and
  // the secret runs from ciphertext to version. The keys left out must appear in the output with
  // their defaults.
  auto parsed = parse_user_settings(
      R"({"enable_debug_mode": true, "mistral_api_key_encrypted": {"ciphertext_base64": "c",
          "nonce_base64": "n", "algorithm": "AES-256-GCM", "version": 1}, "http_port": 1})");
  ASSERT_TRUE(parsed);
  std::string text = serialize_user_settings(*parsed);
  EXPECT_THAT(text, StartsWith("{\n  \"http_port\": 1,\n  \"default_author\": \"Tessarine User\",\n"
                               "  \"mistral_api_key_encrypted\": {\n    \"version\": 1,\n"
                               "    \"algorithm\": \"AES-256-GCM\",\n    \"nonce_base64\": \"n\",\n"
                               "    \"ciphertext_base64\": \"c\"\n  },\n"));
  // The last key has no comma after it, and the text ends with a newline.
  EXPECT_THAT(text, HasSubstr("\"enable_debug_mode\": true\n}\n"));
  // Reading the written text back must give an equal record, so nothing is lost between the writer
  // and the reader.
  auto again = parse_user_settings(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *parsed);
}

// ---- The argument of save_user_settings -------------------------------------------------------

TEST(PublicSettingsReaderTest, RequiresTheNineNonOptionalKeys) {
  // Going through text yields a plain nlohmann::json with all twelve keys, which each case below
  // copies and then edits.
  nlohmann::json full = nlohmann::json::parse(to_json(PublicUserSettings{}).dump());
  auto read = public_user_settings_from_json(full);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, PublicUserSettings{});

  nlohmann::json without_debug = full;
  without_debug.erase("enable_debug_mode");
  without_debug["http_port"] = "not even a number";  // a later missing key is named first
  read = public_user_settings_from_json(without_debug);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "missing field `enable_debug_mode`");

  // kindle_email, output_directory and sender_email may be absent or null, which leaves nine of
  // the twelve keys required. Unknown keys are ignored here too.
  nlohmann::json optional_absent = full;
  optional_absent.erase("kindle_email");
  optional_absent.erase("output_directory");
  optional_absent["sender_email"] = nullptr;
  optional_absent["unknown"] = 1;
  EXPECT_TRUE(public_user_settings_from_json(optional_absent));

  // 70000 is above 65535, so the key is present and numeric but out of range.
  nlohmann::json bad_port = full;
  bad_port["http_port"] = 70000;
  read = public_user_settings_from_json(bad_port);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error(), HasSubstr("`http_port`"));
}

// The file has fourteen keys; the two that belong to the Mistral key, the encrypted value and its
// hint, do not appear in this answer.
TEST(PublicSettingsWriterTest, AnswersTwelveKeysInOrder) {
  EXPECT_EQ(to_json(some_public_settings()).dump(),
            R"({"http_port":9000,"default_author":"Ada","output_format":"epub",)"
            R"("kindle_email":null,"sender_email":null,"auto_send_to_kindle":false,)"
            R"("output_directory":"/books","open_folder_after_conversion":true,)"
            R"("keep_temp_files":false,"network_timeout":60,"enable_image_optimization":true,)"
            R"("enable_debug_mode":true})");
}

// ---- The store ------------------------------------------------------------------------------

class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path settings_path() const { return home_.product_dir() / "settings.json"; }
  // GoogleTest builds a new fixture object for each test, so home_ is constructed anew each time
  // and tests do not share a settings file through it.
  FreshDataHome home_;
};

TEST_F(SettingsStoreTest, FirstStartWritesTheDefaultRecordOwnerOnly) {
  auto state = UserSettingsState::initialize();
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_EQ(read_text_file(settings_path()), kDefaultFile);
  struct stat info {};
  ASSERT_EQ(::stat(settings_path().c_str(), &info), 0);
  // The mask drops the file-type bits from st_mode. 0600 lets only the owner read and write the
  // file, which can hold the encrypted key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ((*state)->get(), UserSettings{});
  // The first star unwraps the result and the second follows the pointer it holds. The command
  // answers with the public part only, so the key fields are not in it.
  auto answer = app::get_user_settings(**state);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, to_json(PublicUserSettings{}));
}

TEST_F(SettingsStoreTest, ExistingFileIsNotRewrittenAtStartAndUnknownKeysGoAtTheNextSave) {
  write_text_file(settings_path(), R"({"output_directory": "/out", "legacy_key": 1})");
  auto state = UserSettingsState::initialize();
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_EQ((*state)->get().output_directory, "/out");
  // Byte equality shows that loading did not reformat the file or add the missing keys.
  EXPECT_EQ(read_text_file(settings_path()), R"({"output_directory": "/out", "legacy_key": 1})");

  auto saved = app::save_user_settings(**state, some_public_settings());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "Settings saved successfully");
  std::string text = read_text_file(settings_path());
  // The record has no field for an unknown key, so the key is lost as soon as the file is written
  // from the record.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("legacy_key")));
  auto reread = parse_user_settings(text);
  ASSERT_TRUE(reread);
  EXPECT_EQ(public_part(*reread), some_public_settings());
  EXPECT_EQ((*state)->public_settings(), some_public_settings());
}

TEST_F(SettingsStoreTest, UnreadableFilesStopStartUpWithTheirTexts) {
  // An empty file is not treated as a missing one: start-up fails and does not put the defaults in
  // its place, and the file stays empty.
  write_text_file(settings_path(), "");
  auto state = UserSettingsState::initialize();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), AppErrorKind::Parse);
  EXPECT_THAT(state.error().display(), StartsWith("Parse Error: Failed to parse settings.json: "));
  EXPECT_EQ(read_text_file(settings_path()), "");

  // The byte 0xff is invalid in UTF-8. This is reported as an I/O error, not as a parse error like
  // the empty file.
  write_text_file(settings_path(), "{\"default_author\": \"\xff\"}");
  state = UserSettingsState::initialize();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().display(), "I/O error: stream did not contain valid UTF-8");

  // The file has to go first, because a directory cannot be created at a path a regular file
  // occupies.
  fs::remove(settings_path());
  fs::create_directories(settings_path());
  state = UserSettingsState::initialize();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), AppErrorKind::Io);

  // A file standing where the directory should be.
  fs::remove_all(home_.product_dir());
  write_text_file(home_.product_dir(), "x");
  state = UserSettingsState::initialize();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), AppErrorKind::Io);
}

TEST_F(SettingsStoreTest, AFileThatIsNoSettingsFileStopsStartUpAtOnce) {
  // mkfifo does not create parent directories, so the product directory must exist before it.
  fs::create_directories(home_.product_dir());
  ASSERT_EQ(::mkfifo(settings_path().c_str(), 0600), 0);
  // Before, start-up waited on the FIFO for ever: it must answer, so it runs under a watchdog.
  auto display = [] {
    auto state = UserSettingsState::initialize();
    return state ? std::string("loaded") : state.error().display();
  };
  // The store must look at the file type before it waits for data, since opening a FIFO for
  // reading normally blocks until a writer appears.
  EXPECT_EQ(tessarine::testing::run_in_bounded_child(display), "I/O error: Not a regular file");

  // Without this removal the write below would open the FIFO and block for want of a reader.
  fs::remove(settings_path());
  // 2 << 20 is 2,097,152 spaces, so the file has 2,097,154 bytes. Its content is a valid empty
  // object, which leaves the size as the only reason to refuse it.
  write_text_file(settings_path(), "{" + std::string(2 << 20, ' ') + "}");
  EXPECT_EQ(tessarine::testing::run_in_bounded_child(display), "I/O error: File too large");
}

TEST_F(SettingsStoreTest, SaveClearsOptionalValuesButKeepsTheKeyFields) {
  const UserSettings stored = settings_with([](UserSettings& s) {
    s.output_directory = "/old";
    s.kindle_email = "k@example.org";
    s.mistral_api_key_encrypted = EncryptedSecret{1, "AES-256-GCM", "bm9uY2U=", "Y2lwaGVy"};
    s.mistral_api_key_hint = "abcd";
  });
  // The file is written before the store is initialized, so the store loads this record and not
  // the defaults.
  fs::create_directories(home_.product_dir());
  ASSERT_TRUE(write_settings_atomic(settings_path(), stored));
  auto state = UserSettingsState::initialize();
  ASSERT_TRUE(state);

  // The argument has null for the folder and the address, which clears both. It has no fields for
  // the encrypted key and its hint, so the save must carry those over from the current record.
  ASSERT_TRUE(app::save_user_settings(**state, PublicUserSettings{}));
  UserSettings now = (*state)->get();
  EXPECT_EQ(now.output_directory, std::nullopt);
  EXPECT_EQ(now.kindle_email, std::nullopt);
  EXPECT_EQ(now.mistral_api_key_encrypted, stored.mistral_api_key_encrypted);
  EXPECT_EQ(now.mistral_api_key_hint, "abcd");
  auto on_disk = parse_user_settings(read_text_file(settings_path()));
  ASSERT_TRUE(on_disk);
  // Memory and file must agree after a save, otherwise the next start would show other settings
  // than this run.
  EXPECT_EQ(*on_disk, now);
}

TEST_F(SettingsStoreTest, FailedReplaceKeepsFileMemoryAndLeavesNoTemporaryFile) {
  auto state = UserSettingsState::initialize();
  ASSERT_TRUE(state);
  // A directory in place of settings.json makes the final rename fail.
  fs::remove(settings_path());
  // The nested directory also keeps settings.json from being empty, so nothing can be renamed over
  // it.
  fs::create_directories(settings_path() / "blocker");

  auto saved = app::save_user_settings(**state, some_public_settings());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), StartsWith("Failed to save settings: File operation error: "
                                        "Failed to replace settings.json: "));
  // The new values may only reach memory once the file has been replaced; after the failure the
  // defaults from the first start are still in place.
  EXPECT_EQ((*state)->get(), UserSettings{});
  // The replacement is first written to a file whose name starts with .tmp in the same directory,
  // and a failed rename must remove it.
  for (const auto& entry : fs::directory_iterator(home_.product_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

TEST_F(SettingsStoreTest, PathWithoutParentIsRefused) {
  // A bare file name has an empty parent path, so there is no directory in which to put the
  // temporary file. This is an internal error, not an I/O error.
  auto written = write_settings_atomic("settings.json", UserSettings{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "Internal Error: Settings path has no parent directory");
}

TEST_F(SettingsStoreTest, MissingTemporaryDirectoryIsAnIoError) {
  // Here the path does have a parent, but "absent" was not created, so writing fails at the file
  // system and gives the I/O kind.
  auto written = write_settings_atomic(home_.home() / "absent" / "settings.json", UserSettings{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), AppErrorKind::Io);
}

using SettingsStartupDeathTest = SettingsStoreTest;

TEST_F(SettingsStartupDeathTest, BadFileEndsTheProcessWithStatusOne) {
  // The threadsafe style starts the test program again for the child and runs this test from its
  // beginning, so the child also writes its own bad settings file before it reaches the exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_text_file(settings_path(), R"({"http_port": 65536})");
  // Port 65536 is one too large. The pattern is anchored with ^, so nothing may be printed to
  // standard error before this message.
  EXPECT_EXIT(tessarine::startup::initialize_user_settings_or_exit(), ::testing::ExitedWithCode(1),
              "^Failed to initialize user settings: Parse Error: Failed to parse settings.json: ");
}

}  // namespace
}  // namespace tessarine::infrastructure
