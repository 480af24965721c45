/*
 * Sends requests to local FakeServer instances and checks both ends: the response or HttpError
 * that send() returns, and what the server recorded. Routes must be registered before the request
 * they answer. send() returns only when the exchange is over, so the record can be read straight
 * after it. Cancellation tests run a second thread, which waits until the server has seen the
 * request and then stops the token. An answer with an error status is still a response; HttpError
 * stands for time-outs, cancellations and transport failures.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "infrastructure/http_client.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::infrastructure {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::TempDir;

// Returned by value, so tests can call send() on the temporary, which lives until the full
// expression ends. The default of 10 s bounds a request that gets no answer.
HttpClient client(std::chrono::milliseconds timeout = 10s, bool use_proxy = true) {
  auto built = build_http_client(timeout, use_proxy);
  EXPECT_TRUE(built.has_value());
  return *built;
}

// Bytes that a text-oriented path would damage: NUL, CR LF, high bytes.
std::string binary_payload(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // The i / 7 term keeps the bytes from repeating every 256 positions: byte 0 is 0, but byte 256
    // is (33536 + 36) % 256 = 36. A body with a 256-byte block lost or two neighbouring ones
    // swapped therefore compares unequal.
    data[i] = static_cast<char>((i * 131 + i / 7) % 256);
  }
  return data;
}

void expect_no_headers_of_its_own(const testing::RecordedRequest& request) {
  EXPECT_FALSE(request.header("User-Agent")) << request.method;
  EXPECT_FALSE(request.header("Accept")) << request.method;
  EXPECT_FALSE(request.header("Expect")) << request.method;
}

TEST(HttpClientTest, GetReturnsStatusReasonHeadersAndBody) {
  FakeServer fake;
  fake.server().Get("/v1/files/abc/url", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_content("{\"url\":\"https://x\"}", "application/json");
  });
  const auto response = client().send({.method = "GET",
                                       .url = fake.url("/v1/files/abc/url?expiry=1"),
                                       .headers = {{"Authorization", "Bearer k"}}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  // The reason comes from the status line of the answer, where 201 is "Created".
  EXPECT_EQ(response->reason, "Created");
  EXPECT_EQ(response->body, "{\"url\":\"https://x\"}");
  // Header names are looked up without regard to case: the server set X-Reply, and Content-Type is
  // found in capitals.
  EXPECT_EQ(response->header("x-reply"), "yes");
  EXPECT_EQ(response->header("CONTENT-TYPE"), "application/json");
  EXPECT_FALSE(response->header("X-Missing"));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The record keeps the path and the query apart, without the question mark.
  EXPECT_EQ(requests[0].path, "/v1/files/abc/url");
  EXPECT_EQ(requests[0].query, "expiry=1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
  expect_no_headers_of_its_own(requests[0]);
}

TEST(HttpClientTest, RawBodiesArriveIntactWithNoHeaderOfTheClientsOwn) {
  FakeServer fake;
  fake.server().Post(".*",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  fake.server().Put(".*",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  fake.server().Delete(".*",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // Above 1 MiB curl would otherwise ask for "100-continue".
  const std::string big = binary_payload(1'500'000);
  const std::string json = R"({"model":"m","pages":[0,1]})";

  struct Case {
    HttpRequest request;
    std::string expected_body;
    std::optional<std::string> expected_content_type;
  };
  const Case cases[] = {
      {{.method = "POST",
        .url = fake.url("/json"),
        .headers = {{"Content-Type", "application/json"}},
        .body = json},
       json,
       "application/json"},
      // No Content-Type given: none is sent (curl's form-encoded default is suppressed).
      {{.method = "POST", .url = fake.url("/raw"), .body = big}, big, std::nullopt},
      {{.method = "POST", .url = fake.url("/empty")}, "", std::nullopt},
      {{.method = "PUT",
        .url = fake.url("/put"),
        .headers = {{"Content-Type", "application/pdf"}},
        .body = big},
       big,
       "application/pdf"},
      {{.method = "DELETE", .url = fake.url("/v1/files/id-1")}, "", std::nullopt},
  };
  for (const auto& [request, expected_body, expected_content_type] : cases) {
    const auto response = client().send(request);
    ASSERT_TRUE(response.has_value()) << request.url << ": " << response.error().message;
    // Requests go out one after the other, so the last one recorded belongs to this case.
    const auto recorded = fake.requests().back();
    EXPECT_EQ(recorded.method, request.method) << request.url;
    // Cutting off the base URL leaves the bare path, which holds because none of these URLs has a
    // query.
    EXPECT_EQ(recorded.path, request.url.substr(fake.base_url().size()));
    // EXPECT_EQ would print both bodies when they differ, up to 1.5 MB each.
    EXPECT_TRUE(recorded.body == expected_body) << request.url;
    EXPECT_EQ(recorded.header("Content-Type"), expected_content_type) << request.url;
    // A DELETE without a body need not declare a length. The empty POST must, and is expected to
    // send "0".
    if (request.method != "DELETE") {
      EXPECT_EQ(recorded.header("Content-Length"), std::to_string(expected_body.size()));
    }
    expect_no_headers_of_its_own(recorded);
  }
}

TEST(HttpClientTest, BodyStreamedFromFileArrivesIntactWithDeclaredLength) {
  TempDir dir;
  // The NUL bytes and line breaks in the payload also show whether the file is read as binary
  // data.
  const std::string data = binary_payload(3'000'000);
  testing::write_text_file(dir / "book.pdf", data);
  FakeServer fake;
  fake.server().Put("/upload",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  const auto response = client().send({.method = "PUT",
                                       .url = fake.url("/upload?X-Signature=secret"),
                                       .body_file = dir / "book.pdf"});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  const auto recorded = fake.requests().at(0);
  EXPECT_TRUE(recorded.body == data);
  // The file's size is known before sending, so the length is declared. A body of unknown length
  // would go out chunked, with Transfer-Encoding in place of Content-Length.
  EXPECT_EQ(recorded.header("Content-Length"), std::to_string(data.size()));
  EXPECT_FALSE(recorded.header("Transfer-Encoding"));
  EXPECT_FALSE(recorded.header("Content-Type"));
  expect_no_headers_of_its_own(recorded);
}

TEST(HttpClientTest, MultipartPartsArriveIntactWithTheFileStreamedFromDisk) {
  TempDir dir;
  const std::string pdf = binary_payload(2'000'000);
  testing::write_text_file(dir / "scan.pdf", pdf);
  FakeServer fake;
  fake.server().Post("/v1/files", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":"f-1"})", "application/json");
  });
  // A part takes its content either from data or from file_path. The filename given here replaces
  // the name on disk: scan.pdf must arrive as document.pdf.
  const auto response = client().send({.method = "POST",
                                       .url = fake.url("/v1/files"),
                                       .headers = {{"Authorization", "Bearer key"}},
                                       .multipart = {{.name = "purpose", .data = "ocr"},
                                                     {.name = "visibility", .data = "user"},
                                                     {.name = "file",
                                                      .file_path = dir / "scan.pdf",
                                                      .filename = "document.pdf",
                                                      .content_type = "application/pdf"}}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, R"({"id":"f-1"})");

  const auto recorded = fake.requests().at(0);
  // Only the start is compared, since the boundary after it is chosen by the client.
  EXPECT_TRUE(
      recorded.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  // The total covers the parts, their headers and the boundaries, so the size of the file on disk
  // must be known before the first byte is sent.
  EXPECT_TRUE(recorded.header("Content-Length").has_value()) << "length must be declared";
  EXPECT_FALSE(recorded.header("Transfer-Encoding"));
  expect_no_headers_of_its_own(recorded);
  ASSERT_EQ(recorded.files.size(), 3u);
  EXPECT_EQ(recorded.files.find("purpose")->second.content, "ocr");
  EXPECT_EQ(recorded.files.find("visibility")->second.content, "user");
  const auto& file = recorded.files.find("file")->second;
  EXPECT_EQ(file.filename, "document.pdf");
  EXPECT_EQ(file.content_type, "application/pdf");
  EXPECT_TRUE(file.content == pdf);
}

TEST(HttpClientTest, FilePartDefaultsToTheFilesOwnName) {
  TempDir dir;
  testing::write_text_file(dir / "pages 1-3.pdf", "%PDF-1.7");
  FakeServer fake;
  // The empty handler is enough, because httplib answers 200 when no status is set.
  fake.server().Post("/up", [](const httplib::Request&, httplib::Response&) {});
  const auto response =
      client().send({.method = "POST",
                     .url = fake.url("/up"),
                     .multipart = {{.name = "file", .file_path = dir / "pages 1-3.pdf"}}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  const auto recorded = fake.requests().at(0);
  const auto& file = recorded.files.find("file")->second;
  // Only the last component of the path is sent, with its space intact, and nothing of the
  // directory it lies in.
  EXPECT_EQ(file.filename, "pages 1-3.pdf");
  EXPECT_EQ(file.content, "%PDF-1.7");
}

TEST(HttpClientTest, RedirectsAreFollowedAndOnlyTheFinalHeadersKept) {
  FakeServer fake;
  fake.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-First", "1");
    // The target is relative and carries a query, so the client must resolve it against the first
    // URL and keep "x=1".
    res.set_redirect("/new?x=1", 302);
  });
  fake.server().Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "2");
    res.set_content("moved here", "text/plain");
  });
  // No method is given, and the routes registered with Get answer, so a request defaults to GET.
  const auto response = client().send({.url = fake.url("/old")});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "moved here");
  EXPECT_EQ(response->header("X-Final"), "2");
  // Headers of the redirect itself must be dropped, or a caller could take a value from /old for
  // one of the final answer.
  EXPECT_FALSE(response->header("X-First"));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/new");
  EXPECT_EQ(requests[1].query, "x=1");
}

TEST(HttpClientTest, RedirectToAnotherServerDropsTheAuthorizationHeader) {
  // Two servers that listen at the same time differ at least in their port, which is enough to
  // count as another server.
  FakeServer first;
  FakeServer second;
  first.server().Get("/start", [&second](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(second.url("/elsewhere"), 302);
  });
  second.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  const auto response =
      client().send({.url = first.url("/start"), .headers = {{"Authorization", "Bearer key"}}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "ok");
  // This shows that the key was sent at all. Without it, the missing header at the second server
  // would prove nothing.
  EXPECT_EQ(first.requests().at(0).header("Authorization"), "Bearer key");
  EXPECT_FALSE(second.requests().at(0).header("Authorization"));
}

TEST(HttpClientTest, RedirectsAwayFromHttpsAreRefusedBeforeTheyAreFollowed) {
  // A test host on loopback may send the client on to plain http only on loopback; anything
  // else off https fails the request without contacting the new address.
  FakeServer fake;
  // The handler holds a reference, so each assignment changes the next redirect. It is assigned
  // only between requests, while the server is not reading it.
  std::string location;
  fake.server().Get("/start", [&location](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(location, 302);
  });
  // The targets cover a scheme in capitals, which means the same as in small letters, an address
  // without a scheme, which takes over the http of the current request, and a scheme that is not
  // HTTP at all.
  for (const std::string target :
       {"http://updates.example.test/release.zip", "HTTP://203.0.113.7:8080/release.zip",
        "//updates.example.test/release.zip", "ftp://updates.example.test/release.zip"}) {
    location = target;
    const auto response = client().send({.url = fake.url("/start")});
    ASSERT_FALSE(response.has_value()) << target;
    EXPECT_EQ(response.error().kind, HttpError::Kind::Transport) << target;
    // The kind alone is not enough: a failed name lookup or connection would be Transport too. The
    // text shows that the request ended at the check.
    EXPECT_EQ(response.error().message, "Redirect to an address other than https refused")
        << target;
  }
  // Loopback to loopback stays allowed, in any spelling of the host.
  FakeServer second;
  second.server().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  location = "http://localhost:" + std::to_string(second.port()) + "/elsewhere";
  const auto followed = client().send({.url = fake.url("/start")});
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->body, "ok");
}

TEST(HttpClientTest, ErrorStatusesAreResponsesNotFailures) {
  FakeServer fake;
  fake.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  const auto response = client().send({.url = fake.url("/gone")});
  // A value means only that an answer arrived. Callers must look at the status themselves to tell
  // success from failure.
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  EXPECT_EQ(response->body, "nope");
  // A path without a route is answered 404 by the fake and still recorded.
  const auto unrouted = client().send({.url = fake.url("/nowhere")});
  ASSERT_TRUE(unrouted.has_value());
  EXPECT_EQ(unrouted->status, 404);
  EXPECT_EQ(fake.requests().back().path, "/nowhere");
}

TEST(HttpClientTest, TotalTimeOutEndsASlowResponseAsTimedOut) {
  FakeServer fake;
  fake.server().Get("/slow", [&fake](const httplib::Request&, httplib::Response& res) {
    // The wait of 3 s is ten times the client's 300 ms, so the time-out comes first even on a slow
    // machine.
    fake.sleep_unless_stopping(3s);
    res.set_content("late", "text/plain");
  });
  const auto response = client(300ms).send({.url = fake.url("/slow")});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::TimedOut) << response.error().message;
  EXPECT_TRUE(response.error().timed_out());
  // Once converted, a time-out is a Request error and can no longer be told from other request
  // failures by its kind, so timed_out() must be asked before the conversion.
  EXPECT_EQ(response.error().to_app_error().kind(), AppErrorKind::Request);
}

TEST(HttpClientTest, CancellingFromAnotherThreadEndsTheRequestAsCancelled) {
  FakeServer fake;
  std::promise<void> arrived;
  fake.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // A promise can be set only once and throws on the second call, so this route can serve a
    // single request.
    arrived.set_value();
    fake.sleep_unless_stopping(60s);
    res.set_content("late", "text/plain");
  });
  std::stop_source source;
  // Waiting for the handler puts the stop in the middle of a running request, not before it. The
  // thread is declared after arrived and source, so it is joined before they are destroyed.
  std::jthread canceller([&, future = arrived.get_future()]() mutable {
    future.wait();
    source.request_stop();
  });
  // The time-out is far beyond the test's run: only the cancellation can end the request.
  const auto response = client(600s).send({.url = fake.url("/slow")}, source.get_token());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled) << response.error().message;
  EXPECT_TRUE(response.error().cancelled());
}

TEST(HttpClientTest, CancellingDuringAnUploadEndsItAsCancelled) {
  TempDir dir;
  testing::write_text_file(dir / "big.pdf", binary_payload(4'000'000));
  FakeServer fake;
  std::promise<void> arrived;
  // Reads the body slowly enough that the upload is still running when it is cancelled.
  fake.server().Put("/upload", [&](const httplib::Request&, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    bool first = true;
    // The callback runs once for each piece of the body, but the promise may be set only once,
    // hence the flag. Setting it at the first piece means that the stop arrives when part of the
    // body has been received.
    reader([&](const char*, size_t) {
      if (first) {
        first = false;
        arrived.set_value();
      }
      // The result goes back to httplib, which stops reading the body when the callback returns
      // false.
      return fake.sleep_unless_stopping(50ms);
    });
    res.status = 200;
  });
  std::stop_source source;
  std::jthread canceller([&, future = arrived.get_future()]() mutable {
    future.wait();
    source.request_stop();
  });
  // The 600 s limit again leaves the stop as the only way for this upload to end early.
  const auto response =
      client(600s).send({.method = "PUT", .url = fake.url("/upload"), .body_file = dir / "big.pdf"},
                        source.get_token());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled) << response.error().message;
}

TEST(HttpClientTest, AlreadyCancelledTokenSendsNothing) {
  FakeServer fake;
  // Atomic because the handler runs on a thread of the server while the test reads the count.
  std::atomic<int> hits = 0;
  fake.server().Get("/x", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  std::stop_source source;
  source.request_stop();
  const auto response = client().send({.url = fake.url("/x")}, source.get_token());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
  // A request that did go out would be answered by now: send a plain one after it.
  ASSERT_TRUE(client().send({.url = fake.url("/x")}).has_value());
  // The one hit is the plain request. A count of 2 would mean that the cancelled one went out as
  // well.
  EXPECT_EQ(hits, 1);
}

TEST(HttpClientTest, LocalFailuresAreTransportErrorsAndSendNothing) {
  TempDir dir;
  FakeServer fake;
  // These routes accept any path, so a request that was sent after all would come back as a
  // response and fail the check in the loop.
  fake.server().Get(".*", [](const httplib::Request&, httplib::Response&) {});
  fake.server().Put(".*", [](const httplib::Request&, httplib::Response&) {});
  fake.server().Post(".*", [](const httplib::Request&, httplib::Response&) {});
  // A CR LF inside a header value would begin a further header line, and a space is not allowed in
  // a header name. The file cases name a missing file or a directory, for a plain body and for a
  // multipart part. The last two have a scheme that is not HTTP and a text that is no URL.
  const HttpRequest cases[] = {
      {.method = "GET",
       .url = fake.url("/a"),
       .headers = {{"Authorization", "Bearer k\r\nX-Evil: 1"}}},
      {.method = "GET", .url = fake.url("/b"), .headers = {{"Bad Name", "v"}}},
      {.method = "PUT", .url = fake.url("/c"), .body_file = dir / "missing.pdf"},
      {.method = "PUT", .url = fake.url("/d"), .body_file = dir.path()},
      {.method = "POST",
       .url = fake.url("/e"),
       .multipart = {{.name = "file", .file_path = dir / "missing.pdf"}}},
      {.method = "GET", .url = "ftp://127.0.0.1/file"},
      {.method = "GET", .url = "not a url"},
  };
  for (const auto& request : cases) {
    const auto response = client().send(request);
    ASSERT_FALSE(response.has_value()) << request.url;
    EXPECT_EQ(response.error().kind, HttpError::Kind::Transport) << request.url;
    EXPECT_FALSE(response.error().message.empty());
  }
  // The server records requests even when no route matches, so zero means that none of the cases
  // reached it.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(HttpClientTest, RefusedConnectionIsATransportError) {
  // Port 1 (tcpmux) has no listener on a test machine.
  const auto response = client().send({.url = "http://127.0.0.1:1/"});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, HttpError::Kind::Transport);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
  // text starts with the prefix. A refused connection thus gets the same prefix as a time-out.
  EXPECT_EQ(response.error().to_app_error().display().rfind("Request error: ", 0), 0u);
}

TEST(HttpClientTest, BuildKeepsTimeOutAndProxyFlag) {
  const auto built = build_http_client(30s, false);
  ASSERT_TRUE(built.has_value());
  // Durations of different units compare by length, so 30 s equals the same time held in
  // milliseconds.
  EXPECT_EQ(built->timeout(), 30s);
  // The flag is passed as false, the opposite of the default in client(), so a value that was
  // ignored in favour of true would fail here.
  EXPECT_FALSE(built->use_proxy());
}

}  // namespace
}  // namespace tessarine::infrastructure
