// The notice and contact commands against a fake maker API: what each answers for the
// server's replies, and the exact requests they send.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/support_commands.hpp"
#include "support/scripted_server.hpp"

namespace tessarine::app {
namespace {

using testing::FakeReply;
using testing::ScriptedServer;

// The root ends in two slashes although the tests expect targets such as "/api/contact", so a
// client that merely joined root and path would fail the exact target checks.
infrastructure::config::AppConfig config_for(const ScriptedServer& server) {
  infrastructure::config::AppConfig config;
  config.auth.landing_root = server.base_url() + "//";
  return config;
}

// The answer as compact JSON, or "error: " and the text.
std::string shown(const CommandResult& result) {
  // dump() writes the keys in the answer's own order, so the expected texts pin that order as well
  // as the values.
  return result ? result->dump() : "error: " + result.error();
}

struct ReplyCase {
  int status;
  std::string body;
  std::string expected;  // shown(answer); an error ending in "…" is matched as a prefix
};

void expect_answer(const CommandResult& result, const ReplyCase& test) {
  const std::string answer = shown(result);
  if (test.expected.ends_with("…")) {
    // The mark is one character but three bytes in UTF-8, and size() counts bytes, so three are
    // cut off.
    const std::string prefix = test.expected.substr(0, test.expected.size() - 3);
    EXPECT_TRUE(answer.starts_with(prefix)) << test.body << " -> " << answer;
  } else {
    EXPECT_EQ(answer, test.expected) << test.body;
  }
}

// The first reply shuffles its fields, adds "extra" and holds the largest unsigned 64-bit read
// count. The answer has a fixed order, drops the extra field and keeps the count exact, which a
// double could not. An absent and a null notification both answer null, while absent data is an
// error. The three broken notices have one fault each: a negative version, no created_at, a
// fractional version.
TEST(LatestNotice, AnswersTheNoticeNoneOrTheError) {
  const std::vector<ReplyCase> cases = {
      {200,
       R"({"success":true,"data":{"notification":{"created_at":"2026-12-01 10:00:00+00",)"
       R"("read_count":18446744073709551615,"body_html":"<p>Hi <script>x</script></p>",)"
       R"("title":"New","version":7,"extra":1}}})",
       R"({"version":7,"title":"New","body_html":"<p>Hi <script>x</script></p>",)"
       R"("read_count":18446744073709551615,"created_at":"2026-12-01 10:00:00+00"})"},
      {200, R"({"success":true,"data":{}})", "null"},
      {200, R"({"success":true,"data":{"notification":null}})", "null"},
      {200, R"({"success":true})", "error: API Error: Tessarine API response missing data"},
      {200,
       R"({"success":true,"data":{"notification":{"version":-1,"title":"t","body_html":"",)"
       R"("read_count":0,"created_at":"x"}}})",
       "error: Parse Error: Invalid Tessarine API response (HTTP 200 OK): …"},
      {200,
       R"({"success":true,"data":{"notification":{"version":2,"title":"t","body_html":"",)"
       R"("read_count":0}}})",
       "error: Parse Error: Invalid Tessarine API response (HTTP 200 OK): …"},
      {200,
       R"({"success":true,"data":{"notification":{"version":2.5,"title":"t","body_html":"",)"
       R"("read_count":0,"created_at":"x"}}})",
       "error: Parse Error: Invalid Tessarine API response (HTTP 200 OK): …"},
      {503, R"({"success":false,"error":"maintenance"})", "error: API Error: maintenance"},
  };
  ScriptedServer server;
  for (const auto& test : cases) {
    server.reply("GET /api/app-notifications/latest", FakeReply{test.status, test.body});
    expect_answer(get_latest_app_notification(config_for(server)), test);
  }
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/app-notifications/latest");
    EXPECT_EQ(request.body, "");
  }
}

// Data must be present and not null, but its content is ignored: an empty object, false and 1 all
// answer null. Version 0 is sent like any other number, not taken as missing.
TEST(NoticeReadReport, PostsTheVersionAndNeedsSomeData) {
  const std::vector<ReplyCase> cases = {
      {200, R"({"success":true,"data":{}})", "null"},
      {200, R"({"success":true,"data":false})", "null"},
      {200, R"({"success":true,"data":null})",
       "error: API Error: Tessarine API response missing data"},
      {404, R"({"success":false})",
       "error: API Error: Tessarine API request failed (HTTP 404 Not Found)"},
  };
  ScriptedServer server;
  for (const auto& test : cases) {
    server.reply("POST /api/app-notifications/0/read", FakeReply{test.status, test.body});
    expect_answer(report_app_notification_read(config_for(server), 0), test);
  }
  server.reply("POST /api/app-notifications/*/read",
               FakeReply{200, R"({"success":true,"data":1})"});
  // This is the largest unsigned 64-bit value; passed through a signed integer it would appear in
  // the path as -1.
  EXPECT_EQ(shown(report_app_notification_read(config_for(server), 18446744073709551615ULL)),
            "null");
  const auto requests = server.requests();
  // The table's cases plus the one large version make up the count. It is asserted before front()
  // and back() are used, which need a list that is not empty.
  ASSERT_EQ(requests.size(), cases.size() + 1);
  EXPECT_EQ(requests.back().target, "/api/app-notifications/18446744073709551615/read");
  EXPECT_EQ(requests.front().body, "");
}

TEST(ContactMessage, SendsTheTrimmedMessageAndTheWebsiteAsGiven) {
  ScriptedServer server;
  server.reply("POST /api/contact", FakeReply{200, R"({"success":true})"});
  // U+3000 is a space outside ASCII, so the trimming has to know Unicode whitespace. The website
  // keeps even its outer blanks.
  EXPECT_EQ(shown(submit_contact_message(config_for(server), "\u3000 Hello there\n\t",
                                         std::string(" https://example.test "))),
            "null");
  // A missing website is sent as an explicit null; the key is not left out.
  EXPECT_EQ(shown(submit_contact_message(config_for(server), "Hello", std::nullopt)), "null");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/contact");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-Device-ID"), std::nullopt);
  EXPECT_EQ(requests[0].body, R"({"message":"Hello there","website":" https://example.test "})");
  EXPECT_EQ(requests[1].body, R"({"message":"Hello","website":null})");
}

// Each "é" takes two bytes in UTF-8, so 4000 of them are 8000 bytes and still allowed, while one
// more "x" makes 4001 characters and is refused. "  abc  " has seven characters but three after
// trimming. The blank message has exactly five, so it would pass if the length were taken before
// trimming.
TEST(ContactMessage, LengthIsCountedInCharactersAfterTrimming) {
  std::string e_acute_4000;
  for (int i = 0; i < 4000; ++i)
    e_acute_4000 += "\u00e9";
  struct LengthCase {
    std::string message;
    bool sent;
  };
  const std::vector<LengthCase> cases = {
      {"  abc  ", false},   {" \n\t\u00a0 ", false},     {"abcde", true},
      {e_acute_4000, true}, {e_acute_4000 + "x", false},
  };
  ScriptedServer server;
  server.reply("POST /api/contact", FakeReply{200, R"({"success":true})"});
  std::size_t expected_requests = 0;
  for (const auto& test : cases) {
    const std::string answer = shown(submit_contact_message(config_for(server), test.message, {}));
    if (test.sent) {
      ++expected_requests;
      EXPECT_EQ(answer, "null") << test.message.size();
    } else {
      EXPECT_EQ(answer, "error: Message must be between 5 and 4000 characters")
          << test.message.size();
    }
    // The count runs on over the whole table, so a refused message must leave it where it was.
    EXPECT_EQ(server.count("POST /api/contact"), expected_requests) << "refused before sending";
  }
}

// Status and success flag must both be good: 201 with true is accepted, 500 with true is not. A
// refusal gives the server's own error text, even an empty one, and falls back to the HTTP status
// when that key is absent. A body that is not JSON or lacks the flag gets a different text.
TEST(ContactMessage, RepliesBecomeNullOrTheSupportTexts) {
  const std::vector<ReplyCase> cases = {
      {201, R"({"success":true,"id":4})", "null"},
      {200, R"({"success":false})", "error: Support request failed (HTTP 200 OK)"},
      {429, R"({"success":false,"error":"Too many messages"})", "error: Too many messages"},
      {200, R"({"success":false,"error":""})", "error: "},
      {500, R"({"success":true})",
       "error: Support request failed (HTTP 500 Internal Server Error)"},
      {400, "<html>bad</html>",
       "error: Support returned an invalid response (HTTP 400 Bad Request)"},
      {200, R"({"error":"no success key"})",
       "error: Support returned an invalid response (HTTP 200 OK)"},
  };
  ScriptedServer server;
  for (const auto& test : cases) {
    server.reply("POST /api/contact", FakeReply{test.status, test.body});
    expect_answer(submit_contact_message(config_for(server), "Hello there", {}), test);
  }
}

TEST(ContactMessage, AnUnreachableServerIsReported) {
  infrastructure::config::AppConfig config;
  // Port 1 on the loopback address normally has no listener, so the connection fails without any
  // outside network.
  config.auth.landing_root = "http://127.0.0.1:1";
  const std::string answer = shown(submit_contact_message(config, "Hello there", {}));
  EXPECT_TRUE(answer.starts_with("error: Could not reach support: ")) << answer;
  // The reason's wording is left open, but there must be one.
  EXPECT_GT(answer.size(), std::string("error: Could not reach support: ").size());
}

}  // namespace
}  // namespace tessarine::app
