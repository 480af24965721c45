// The maker's web API client (reply envelope rules) and the error reports of failed conversions.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/config.hpp"
#include "infrastructure/device_id.hpp"
#include "services/pdf_error_log.hpp"
#include "services/request_support.hpp"
#include "services/worker_client.hpp"
#include "support/fake_server.hpp"

namespace tessarine::services {
namespace {

using infrastructure::AppError;
using infrastructure::AppErrorKind;
using testing::FakeServer;

infrastructure::config::AppConfig config_for(const std::string& landing_root) {
  infrastructure::config::AppConfig config;
  config.auth.landing_root = landing_root;
  return config;
}

// Waits (without a deadline that decides the test) until the server has seen `count` requests.
void wait_for_requests(const FakeServer& server, std::size_t count) {
  // At most 6000 sleeps of 5 ms, so it gives up after 30 seconds or a little more. Giving up is
  // silent; the caller has to check the count itself.
  for (int i = 0; i < 6000 && server.request_count() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(WebApiBase, TrailingSlashesGo) {
  EXPECT_EQ(landing_base_url("https://example.test///"), "https://example.test");
  EXPECT_EQ(landing_base_url("https://example.test/api/v1/"), "https://example.test/api/v1");
  // An address of nothing but slashes ends up empty, just as the empty one does.
  EXPECT_EQ(landing_base_url("///"), "");
  EXPECT_EQ(landing_base_url(""), "");
}

// One canned reply and the outcome it must have. No field says whether success is expected: an
// error never starts with the JSON of a success row, and data never dumps to the text of an error
// row, so a wrong outcome fails either way.
struct ReplyCase {
  int status;
  std::string body;
  std::string
      expected;  // the data as JSON, or the error's display text (a prefix for parse errors)
};

TEST(WorkerClient, RepliesBecomeDataOrTheRightError) {
  // The body has to parse as an envelope before the status counts: HTML with a 502 is a parse
  // error, not an API error. A repeated key, a "success" that is no boolean and text after the
  // closing brace are parse errors too. After that a 404 fails even when the body claims success,
  // and "error" is preferred to "message" as the text. 299 has no reason phrase of its own, so the
  // placeholder appears.
  const std::vector<ReplyCase> cases = {
      {200, R"({"success":true,"data":{"version":3},"server_time":1})", R"({"version":3})"},
      {502, "<html>Bad gateway</html>",
       "Parse Error: Invalid Tessarine API response (HTTP 502 Bad Gateway): "},
      {200, R"({"success":false})", "API Error: Tessarine API request failed (HTTP 200 OK)"},
      {404, R"({"success":true,"data":{}})",
       "API Error: Tessarine API request failed (HTTP 404 Not Found)"},
      {404, R"({"success":true,"data":{},"message":"gone"})", "API Error: gone"},
      {200, R"({"success":true,"data":null})", "API Error: Tessarine API response missing data"},
      {500, R"({"success":false,"error":"broken","message":"ignored"})", "API Error: broken"},
      {500, R"({"success":false,"error":"","message":"ignored"})", "API Error: "},
      {200, R"({"data":{}})", "Parse Error: Invalid Tessarine API response (HTTP 200 OK): "},
      {200, R"({"success":true,"success":true,"data":{}})",
       "Parse Error: Invalid Tessarine API response (HTTP 200 OK): "},
      {200, R"({"success":"yes","data":{}})",
       "Parse Error: Invalid Tessarine API response (HTTP 200 OK): "},
      {200, R"({"success":true,"data":{}} x)",
       "Parse Error: Invalid Tessarine API response (HTTP 200 OK): "},
      {299, R"({"success":false})",
       "API Error: Tessarine API request failed (HTTP 299 <unknown status code>)"},
  };
  FakeServer server;
  // Picks the row the handler serves. The loop moves it on only after the request has returned, so
  // the reply sent is the one being checked.
  std::size_t next = 0;
  server.server().Get("/reply", [&](const httplib::Request&, httplib::Response& response) {
    response.status = cases[next].status;
    response.set_content(cases[next].body, "application/json");
  });
  // The added slash is there to be removed: the client must report the same base URL as the
  // server.
  auto client = worker_client::WorkerClient::create(config_for(server.base_url() + "/"));
  ASSERT_TRUE(client) << client.error().display();
  EXPECT_EQ(client->base_url(), server.base_url());
  EXPECT_EQ(client->device_id(), *infrastructure::get_device_fingerprint());

  // Reuses the captured variable on purpose. A new loop variable would leave the handler serving
  // the first row for ever.
  for (next = 0; next < cases.size(); ++next) {
    const auto& test = cases[next];
    auto data =
        client->send_request_json({.method = "GET", .url = client->base_url() + "/reply"}, {});
    if (data) {
      EXPECT_EQ(data->dump(), test.expected) << test.body;
    } else {
      EXPECT_TRUE(data.error().display().starts_with(test.expected))
          << test.body << " -> " << data.error().display();
      // The expected text of a parse row stops at the colon, so a longer message means a reason
      // follows. Its wording is left open.
      if (test.expected.starts_with("Parse")) {
        EXPECT_GT(data.error().display().size(), test.expected.size()) << "names the fault";
      }
    }
  }
}

TEST(WorkerClient, TypedDataOfTheWrongShapeIsAParseError) {
  FakeServer server;
  server.server().Get("/n", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"success":true,"data":"text"})", "application/json");
  });
  auto client = worker_client::WorkerClient::create(config_for(server.base_url()));
  ASSERT_TRUE(client);
  const worker_client::DataReader<int> read_int =
      [](const nlohmann::json& data) -> std::expected<int, std::string> {
    // The type is checked first because get<int>() throws on a JSON string. The text returned here
    // becomes the tail of the parse error expected below.
    if (!data.is_number_integer()) {
      return std::unexpected(std::string("invalid type: expected an integer"));
    }
    return data.get<int>();
  };
  // No method is given, and the request still reaches the Get handler. The envelope itself is
  // valid, so the failure comes from the reader alone.
  auto value = client->send_request<int>({.url = server.url("/n")}, read_int);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().display(),
            "Parse Error: Invalid Tessarine API response (HTTP 200 OK): invalid type: expected an "
            "integer");
}

TEST(WorkerClient, AnUnreachableOrEmptyAddressIsANetworkError) {
  // An empty root is accepted when the client is created. The failure comes with the request,
  // whose URL is then a bare path without a host.
  auto client = worker_client::WorkerClient::create(config_for(""));
  ASSERT_TRUE(client);
  auto data =
      client->send_request_json({.url = client->base_url() + "/api/app-notifications/latest"}, {});
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().kind(), AppErrorKind::Network);
}

TEST(ErrorReport, EveryKindHasItsFixedLabel) {
  // Labels are not simply the enumerator names: Request is reported as "curl" and FileOperation as
  // "file". Authentication and Auth share "auth", so a label cannot always be turned back into its
  // kind.
  const std::vector<std::pair<AppErrorKind, std::string>> labels = {
      {AppErrorKind::Io, "io"},
      {AppErrorKind::Request, "curl"},
      {AppErrorKind::Processing, "processing"},
      {AppErrorKind::FileOperation, "file"},
      {AppErrorKind::S3, "s3"},
      {AppErrorKind::Config, "config"},
      {AppErrorKind::Base64, "base64"},
      {AppErrorKind::Json, "json"},
      {AppErrorKind::NotFound, "not_found"},
      {AppErrorKind::BadRequest, "bad_request"},
      {AppErrorKind::Internal, "internal"},
      {AppErrorKind::Network, "network"},
      {AppErrorKind::Authentication, "auth"},
      {AppErrorKind::Auth, "auth"},
      {AppErrorKind::Api, "api"},
      {AppErrorKind::Parse, "parse"},
      {AppErrorKind::OcrFailed, "ocr_failed"},
  };
  for (const auto& [kind, label] : labels) {
    EXPECT_EQ(pdf_error_log::error_kind_label(AppError(kind, "detail")), label);
  }
}

TEST(ErrorReport, BodyKeysAreSortedAndAbsentValuesNull) {
  // The raw strings need the J delimiter because the expected text contains a closing parenthesis
  // followed by a quote, as in "(extract/network)", which would end a plain raw string early.
  EXPECT_EQ(pdf_error_log::report_body("extract", "network", 12, "abc").dump(),
            R"J({"app_version":"1.0.0","device_id":"abc","error_kind":"network",)J"
            R"J("error_message":"PDF conversion failed (extract/network)","os":"linux",)J"
            R"J("pdf_pages":12,"stage":"extract"})J");
  // Both optional values are absent here, and their keys stay in the body with null, so the set of
  // keys is the same for every report.
  EXPECT_EQ(pdf_error_log::report_body("resume", "io", std::nullopt, std::nullopt).dump(),
            R"J({"app_version":"1.0.0","device_id":null,"error_kind":"io",)J"
            R"J("error_message":"PDF conversion failed (resume/io)","os":"linux",)J"
            R"J("pdf_pages":null,"stage":"resume"})J");
}

TEST(ErrorReport, SendsOnePostAndNamesAFailingStatus) {
  FakeServer server;
  // Captured by reference, so one handler answers 204 at first and 500 after the change below.
  int status = 204;
  server.server().Post(
      "/api/pdf/error-log",
      [&](const httplib::Request&, httplib::Response& response) { response.status = status; });
  // The root has a trailing slash here and none in the second call; both must reach the same
  // route. A 204 counts as sent although it carries no body.
  auto sent = pdf_error_log::send_report(server.base_url() + "/", "resume", "parse", 3);
  ASSERT_TRUE(sent) << sent.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, pdf_error_log::report_body("resume", "parse", 3,
                                                         *infrastructure::get_device_fingerprint())
                                  .dump());
  status = 500;
  sent = pdf_error_log::send_report(server.base_url(), "resume", "parse", 3);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "status 500 Internal Server Error");
}

TEST(ErrorReport, AnUnreachableServerIsASendFailure) {
  // A port that was just free: nothing listens there.
  std::string base;
  {
    // The server ends with this block, while the address outlives it in the outer string.
    FakeServer gone;
    base = gone.base_url();
  }
  auto sent = pdf_error_log::send_report(base, "extract", "io", 1);
  ASSERT_FALSE(sent);
  // The "send: " prefix marks a request that got no reply, as opposed to the "status ..." text for
  // a server that answered with a failure.
  EXPECT_TRUE(sent.error().starts_with("send: ")) << sent.error();
}

TEST(ErrorReport, ReportingOnlyHandsTheRequestToABackgroundTask) {
  FakeServer server;
  server.server().Post(
      "/api/pdf/error-log",
      [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  // Stands in for the background: tasks are collected here and run only when the test calls them.
  std::vector<std::function<void()>> spawned;
  // The config is a temporary that is gone once this statement ends, before the task runs. The
  // task therefore has to own whatever it needs from it.
  pdf_error_log::report_pdf_error(
      "extract", "network", 2, config_for(server.base_url()),
      [&](std::function<void()> task) { spawned.push_back(std::move(task)); });
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(server.request_count(), 0u) << "nothing is sent before the task runs";
  spawned[0]();
  // No waiting is needed, since the task ran on this thread and sends the request before it
  // returns.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(
      server.requests()[0].body,
      pdf_error_log::report_body("extract", "network", 2, *infrastructure::get_device_fingerprint())
          .dump());
}

TEST(ErrorReport, TheSharedPoolDeliversTheReport) {
  FakeServer server;
  server.server().Post(
      "/api/pdf/error-log",
      [](const httplib::Request&, httplib::Response& response) { response.status = 200; });
  // With no spawner passed, the request is sent from another thread. The wait below also keeps the
  // server alive until the report has arrived.
  pdf_error_log::report_pdf_error("resume", "io", std::nullopt, config_for(server.base_url()));
  wait_for_requests(server, 1);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tessarine::services
