/*
 * Exercises the commands that save, remove, report and try out the stored Mistral key, together
 * with the lookup that picks the direct or the managed road. Each test gets its own data home and
 * settings state, and several reach behind the commands, into the settings file, the state or the
 * device identifier, to set up cases that saving a key does not produce. The second fixture adds a
 * saved key and points the command at a local HTTP server through an environment variable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "auth/mistral_key_commands.hpp"
#include "infrastructure/device_id.hpp"
#include "infrastructure/settings.hpp"
#include "main/mistral_key_lookup.hpp"
#include "support/fake_server.hpp"
#include "support/fresh_data_home.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::auth {
namespace {

namespace fs = std::filesystem;
using infrastructure::EncryptedSecret;
using infrastructure::UserSettings;
using infrastructure::UserSettingsState;
using tessarine::testing::read_text_file;
using tessarine::testing::write_text_file;
using ::testing::StartsWith;

constexpr const char* kAuthenticationText =
    "Authentication Error: The saved Mistral API key cannot be decrypted on "
    "this device. Enter it "
    "again.";

// Folds success and failure into one string, so a single comparison covers both and a failed one
// prints the reason.
std::string dump(const app::CommandResult& reply) {
  return reply ? reply->dump() : "error: " + reply.error();
}

class MistralKeyCommandsTest : public ::testing::Test {
 protected:
  // The key lookup's answer: the key, "<managed road>", or "error: " and its
  // text.
  std::string resolved() const {
    auto road = app::resolve_ocr_road(*state_);
    if (!road) {
      return "error: " + road.error();
    }
    return road->direct() ? road->direct()->key.value() : "<managed road>";
  }
  void SetUp() override {
    auto state = UserSettingsState::initialize();
    ASSERT_TRUE(state) << state.error().display();
    state_ = *state;
  }
  fs::path settings_path() const { return home_.product_dir() / "settings.json"; }

  // Declared before state_, so it exists before the state is loaded and outlives it.
  tessarine::testing::FreshDataHome home_;
  std::shared_ptr<UserSettingsState> state_;
};

TEST_F(MistralKeyCommandsTest, StatusFollowsSaveAndRemove) {
  EXPECT_EQ(dump(get_mistral_key_status(*state_)), R"({"configured":false,"hint":null})");
  // The hint is the last four characters after trimming; with the trailing blank kept it would be
  // XYZ and a blank.
  EXPECT_EQ(dump(save_mistral_api_key(*state_, "  sk-abc123WXYZ ")),
            R"({"configured":true,"hint":"WXYZ"})");
  EXPECT_EQ(dump(get_mistral_key_status(*state_)), R"({"configured":true,"hint":"WXYZ"})");
  EXPECT_EQ(dump(save_mistral_api_key(*state_, " \n ")),
            "error: Bad Request: Mistral API key is required");
  // The refused blank save must leave the earlier key in place.
  EXPECT_EQ(dump(get_mistral_key_status(*state_)), R"({"configured":true,"hint":"WXYZ"})");

  EXPECT_EQ(dump(remove_mistral_api_key(*state_)), R"({"configured":false,"hint":null})");
  auto on_disk = nlohmann::json::parse(read_text_file(settings_path()));
  // The entries stay in the file as null; at() would throw if they were missing.
  EXPECT_TRUE(on_disk.at("mistral_api_key_encrypted").is_null());
  EXPECT_TRUE(on_disk.at("mistral_api_key_hint").is_null());
  EXPECT_EQ(dump(get_mistral_key_status(*state_)), R"({"configured":false,"hint":null})");
  EXPECT_EQ(dump(test_mistral_api_key(*state_)), "error: Add your Mistral API key first");
  EXPECT_EQ(resolved(), "<managed road>");
}

TEST_F(MistralKeyCommandsTest, RemoveRewritesTheFileEvenWithoutAKey) {
  // The file starts as a bare object, so a removal that skipped writing would leave {} and fail
  // the last comparison.
  write_text_file(settings_path(), "{}");
  auto reopened = UserSettingsState::initialize();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(dump(remove_mistral_api_key(**reopened)), R"({"configured":false,"hint":null})");
  EXPECT_EQ(read_text_file(settings_path()),
            infrastructure::serialize_user_settings(UserSettings{}));
}

TEST_F(MistralKeyCommandsTest, StatusReportsAStoredKeyWithoutHint) {
  // Goes around the save command, which would fill in the hint.
  ASSERT_TRUE(state_->modify([](UserSettings& s) {
    s.mistral_api_key_encrypted = EncryptedSecret{1, "AES-256-GCM", "AAAAAAAAAAAAAAAA", ""};
  }));
  EXPECT_EQ(dump(get_mistral_key_status(*state_)), R"({"configured":true,"hint":null})");
}

TEST_F(MistralKeyCommandsTest, KeyLookupChoosesTheRoad) {
  EXPECT_EQ(resolved(), "<managed road>");

  ASSERT_TRUE(state_->save_mistral_api_key("sk-direct"));
  EXPECT_EQ(resolved(), "sk-direct");

  // A key of white space only, as another build might have stored it: managed
  // road.
  auto device_id = infrastructure::get_device_fingerprint();
  ASSERT_TRUE(device_id);
  // Encrypted for this very device, so that the lookup can open it and has to judge the blank
  // content rather than fail on decryption.
  auto blank = infrastructure::encrypt_secret("  \t", *device_id);
  ASSERT_TRUE(blank);
  ASSERT_TRUE(state_->modify([&](UserSettings& s) { s.mistral_api_key_encrypted = *blank; }));
  EXPECT_EQ(resolved(), "<managed road>");

  // A key that cannot be opened fails the conversion instead of falling back.
  ASSERT_TRUE(state_->save_mistral_api_key("sk-direct"));
  // Replaces the identifier after the key was encrypted. The same state_ is used again, so the
  // change has to take effect without a reload.
  write_text_file(home_.product_dir() / ".device_id", "00000000000000000000000000000000");
  EXPECT_EQ(resolved(), std::string("error: ") + kAuthenticationText);
}

class MistralKeyTestCommandTest : public MistralKeyCommandsTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, as it creates state_.
    MistralKeyCommandsTest::SetUp();
    // The blanks around the key let the tests see that the trimmed form is sent.
    ASSERT_TRUE(state_->save_mistral_api_key("  sk-test-key-1234  "));
  }
  // Called after state_ was loaded, so the command has to pick up the variable later than that.
  void point_at(const std::string& base_url) { env_.set("TESSARINE_MISTRAL_BASE_URL", base_url); }
  tessarine::testing::ScopedEnv env_;
};

TEST_F(MistralKeyTestCommandTest, AsksTheFilesListingWithTheKey) {
  tessarine::testing::FakeServer mistral;
  mistral.server().Get("/v1/files", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"data":[],"object":"list"})", "application/json");
  });
  point_at(mistral.base_url());

  EXPECT_EQ(dump(test_mistral_api_key(*state_)), "null");
  auto requests = mistral.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/files");
  EXPECT_EQ(requests[0].query, "page_size=1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test-key-1234");
  // The expected nullopt means that the header is absent, not empty.
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST_F(MistralKeyTestCommandTest, RefusalsAnswerMistralsStatusTexts) {
  struct Case {
    int status;
    const char* expected;
  };
  // 401 and 403 share one text; 404 has none of its own and shows the number instead.
  const Case cases[] = {
      {401,
       "API Error: Mistral rejected this API key. Check the key and try "
       "again."},
      {403,
       "API Error: Mistral rejected this API key. Check the key and try "
       "again."},
      {402,
       "API Error: This Mistral account cannot cover the requested "
       "processing cost."},
      {429, "API Error: Mistral is rate-limiting this API key. Wait and try again."},
      {503, "API Error: Mistral is temporarily unavailable. Try again later."},
      {404, "API Error: Mistral connection test failed (HTTP 404)."},
  };
  tessarine::testing::FakeServer mistral;
  // The handler captures this by reference, so one server can answer the cases in turn; the 200 is
  // replaced before the first request.
  int status = 200;
  mistral.server().Get("/v1/files",
                       [&status](const httplib::Request&, httplib::Response& response) {
                         response.status = status;
                         response.set_content(R"({"detail":"no"})", "application/json");
                       });
  point_at(mistral.base_url());
  for (const Case& c : cases) {
    status = c.status;
    EXPECT_EQ(dump(test_mistral_api_key(*state_)), std::string("error: ") + c.expected) << c.status;
  }
}

TEST_F(MistralKeyTestCommandTest, UnreachableServerIsANetworkError) {
  std::string closed_url;
  {
    // The server lives only inside the block, which leaves an address that was real but no longer
    // has this server behind it.
    tessarine::testing::FakeServer gone;
    closed_url = gone.base_url();
  }
  point_at(closed_url);
  auto answer = test_mistral_api_key(*state_);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Network Error: Could not reach Mistral: "));
  // The prefix check would accept the bare prefix; this asks for a reason behind it.
  EXPECT_GT(answer.error().size(), std::string("Network Error: Could not reach Mistral: ").size());
}

TEST_F(MistralKeyTestCommandTest, KeyFromAnotherInstallationIsNeverSent) {
  tessarine::testing::FakeServer mistral;
  point_at(mistral.base_url());
  write_text_file(home_.product_dir() / ".device_id", "ABCDEFABCDEFABCDEFABCDEFABCDEFAB");
  EXPECT_EQ(dump(test_mistral_api_key(*state_)), std::string("error: ") + kAuthenticationText);
  // The count shows that the command gave up before anything was sent; the error text alone would
  // not.
  EXPECT_EQ(mistral.request_count(), 0u);
  // The status still answers, since the hint is kept apart from the encrypted key.
  EXPECT_EQ(dump(get_mistral_key_status(*state_)), R"({"configured":true,"hint":"1234"})");
}

}  // namespace
}  // namespace tessarine::auth
