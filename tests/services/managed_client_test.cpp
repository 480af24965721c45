// The managed road's client and the cancel command against a stand-in of the maker's job API
// (and of the storage behind its presigned addresses) on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "infrastructure/device_id.hpp"
#include "main/cancel_command.hpp"
#include "services/cloudflare_r2.hpp"
#include "services/pdf_bridge.hpp"
#include "support/fake_job_api.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::services {
namespace {

using cloudflare_r2::format_r2_upload_error;
using cloudflare_r2::upload_timeout;
using cloudflare_r2::upload_to_r2;
using infrastructure::AppError;
using infrastructure::AppErrorKind;
using infrastructure::concurrency::ConcurrencyController;
using testing::FakeJobApi;
using testing::FakeReply;

// Runs uploads, OCR calls, job completion and cancelling against a local fake server, and checks
// both the result handed back and the exact requests the server recorded. An upload first reserves
// a job, records its id in the controller, then puts the file to the address from the
// reservation's reply; the cancel command later takes that id from the same controller. Tests
// script the fake with reply() or hold() before a call and read requests() or count() after it.
// The fixture's members build on each other, so their order matters: config_ comes from api_, and
// pdf_ lies inside dir_.
class ManagedClientTest : public ::testing::Test {
 protected:
  // The body runs after the members below are initialised, so pdf_ already points into dir_. The
  // 2048 bytes written here come back as file_size and Content-Length in the first test. A missing
  // fingerprint fails the test but leaves an empty id, so no absent value is read.
  ManagedClientTest() {
    testing::write_text_file(pdf_, std::string(2048, 'p'));
    auto id = infrastructure::get_device_fingerprint();
    EXPECT_TRUE(id);
    device_id_ = id.value_or("");
  }

  // Uploads the fixture's file as a three-page PDF. The default token has no stop state, so it
  // can't ask the upload to end.
  infrastructure::Result<cloudflare_r2::UploadedPdf> upload(std::stop_token cancel = {}) {
    return upload_to_r2(pdf_, 3, *controller_, cancel, config_);
  }

  FakeJobApi api_;
  infrastructure::config::AppConfig config_ = api_.config();
  testing::TempDir dir_;
  std::filesystem::path pdf_ = dir_ / "selected-pages.pdf";
  std::shared_ptr<ConcurrencyController> controller_ = ConcurrencyController::create();
  // The client must send this same value twice per job API request: as the X-Device-ID header and
  // as device_id in the body.
  std::string device_id_;
};

TEST_F(ManagedClientTest, ReservesAJobRecordsItAndPutsTheFileToItsStorageAddress) {
  // The admission stays in scope for the whole test: it supplies the stop token, and the
  // controller is asked for its job id after the upload.
  auto admitted = controller_->begin();
  ASSERT_TRUE(admitted);
  const auto uploaded = upload(admitted->stop_token());
  ASSERT_TRUE(uploaded) << uploaded.error().display();
  EXPECT_EQ(uploaded->job_id, "job-42");
  EXPECT_EQ(uploaded->r2_key, FakeJobApi::kR2Key);
  // The id must reach the controller as well as the caller, because the cancel command looks for
  // it there.
  EXPECT_EQ(controller_->job_id(), "job-42");

  const auto requests = api_.requests();
  // The order is fixed, since the storage address is known only once the reservation has been
  // answered.
  ASSERT_EQ(requests.size(), 2u);
  const auto& reserve = requests[0];
  EXPECT_EQ(reserve.method, "POST");
  EXPECT_EQ(reserve.target, "/api/jobs");
  // Compared as text, so key order and spacing count too. The size is that of the file on disk and
  // the 3 is the page count passed by upload().
  EXPECT_EQ(reserve.body, R"({"content_type":"application/pdf","device_id":")" + device_id_ +
                              R"(","file_size":2048,"page_count":3})");
  EXPECT_EQ(reserve.header("Content-Type"), "application/json");
  EXPECT_EQ(reserve.header("X-Device-ID"), device_id_);
  EXPECT_FALSE(reserve.header("User-Agent"));

  const auto& put = requests[1];
  EXPECT_EQ(put.method, "PUT");
  // The query holds the signature, so the address has to be used as the reservation gave it, query
  // included.
  EXPECT_EQ(put.target, "/storage/job-42.pdf?X-Signature=pr3s1gn3d");
  EXPECT_EQ(put.header("Content-Type"), "application/pdf");
  EXPECT_EQ(put.header("Content-Length"), "2048");
  // The device id is meant for the job API and stays out of the storage request.
  EXPECT_FALSE(put.header("X-Device-ID"));
  EXPECT_FALSE(put.header("User-Agent"));
  EXPECT_EQ(put.body, std::string(2048, 'p'));
}

TEST_F(ManagedClientTest, ReservationRepliesAreJudgedByTheirEnvelope) {
  struct Case {
    const char* name;
    FakeReply reply;
    AppErrorKind kind;
    std::string text;  // whole detail, or its prefix when it ends in ": "
    const char* never_shown = "";
  };
  // A reservation needs both a good status and success true: 200 with success false is refused,
  // and so is 500 with success true. The text is taken from error, then from message, then from
  // the status line, and a null error falls through to message. A body that doesn't fit the
  // envelope is a Parse error whatever its status, as the 502 and 400 cases show.
  const Case cases[] = {
      {"accepted without data",
       {.body = R"({"success": true, "data": null})"},
       AppErrorKind::Api,
       "Landing response missing data"},
      {"message only",
       {.status = 403, .body = R"({"success": false, "error": null, "message": "Quota"})"},
       AppErrorKind::Api,
       "Quota"},
      {"error before message",
       {.status = 200, .body = R"({"success": false, "error": "Denied", "message": "Quota"})"},
       AppErrorKind::Api,
       "Denied"},
      {"no text",
       {.status = 403, .body = R"({"success": false})"},
       AppErrorKind::Api,
       "Landing request failed with status 403 Forbidden"},
      {"refused by status only",
       {.status = 500, .body = R"({"success": true, "data": null})"},
       AppErrorKind::Api,
       "Landing request failed with status 500 Internal Server Error"},
      {"html",
       {.status = 502, .body = "<html>Bad gateway</html>", .content_type = "text/html"},
       AppErrorKind::Parse,
       "Invalid Landing response: "},
      {"repeated key",
       {.body = R"({"success": true, "success": true, "data": {}})"},
       AppErrorKind::Parse,
       "Invalid Landing response: "},
      {"data without job id",
       {.body = R"({"success": true, "data": {"upload_url": "x", "r2_key": "y"}})"},
       AppErrorKind::Parse,
       "Invalid Landing response: "},
      {"message of the wrong type",
       {.status = 400, .body = R"({"success": false, "message": 4})"},
       AppErrorKind::Parse,
       "Invalid Landing response: "},
      {"broken inside the presigned address",
       {.body =
            R"({"success": true, "data": {"upload_url": "https://r2.invalid/j.pdf?X-Signature=s3cr3t)"},
       AppErrorKind::Parse,
       "Invalid Landing response: ",
       "s3cr3t"},
      {"cut short", {.body = R"({"success":)", .cut_short = true}, AppErrorKind::Network, ""},
  };
  for (const auto& c : cases) {
    // Each round replaces the scripted reservation reply, so one server serves all the cases.
    api_.reply(testing::kReserveRoute, c.reply);
    const auto result = upload();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    // Parser and transport wording isn't fixed here, so for those cases the prefix must match and
    // something must follow it. "Invalid Landing response: " has 26 characters, so the detail
    // needs at least 27. With an empty text the prefix check passes by itself and the size check
    // alone demands a non-empty detail.
    if (c.text.ends_with(": ") || c.text.empty()) {
      EXPECT_TRUE(result.error().detail().starts_with(c.text))
          << c.name << ": " << result.error().detail();
      EXPECT_GT(result.error().detail().size(), c.text.size()) << c.name;
    } else {
      EXPECT_EQ(result.error().detail(), c.text) << c.name;
    }
    // Searching for an empty string finds it at position 0, so without this condition the cases
    // that leave never_shown empty would fail.
    if (*c.never_shown != '\0') {
      EXPECT_EQ(result.error().display().find(c.never_shown), std::string::npos)
          << c.name << ": " << result.error().display();
    }
  }
  // Counted over all the rounds: a refused or unreadable reservation must not lead to a storage
  // request.
  EXPECT_EQ(api_.count(testing::kStorageRoute), 0u);
}

TEST_F(ManagedClientTest, StorageRefusalsQuoteOnlyAPlainErrorCode) {
  // One character over the longest code that is quoted: 65 letters are dropped, while substr(1)
  // leaves 64, which are kept.
  const std::string long_code(65, 'A');
  struct Case {
    std::string body;
    std::string text;
  };
  // A code is quoted after trimming the white space around it. A hyphen, more than 64 characters,
  // an empty element or a missing end tag leaves just the status line, so arbitrary text from the
  // reply doesn't reach the user.
  const Case cases[] = {
      {"<Error><Code>AccessDenied</Code><Message>no</Message></Error>",
       "PDF upload failed with status 403 Forbidden: AccessDenied"},
      {"<Error><Code>\n  SignatureDoesNotMatch \n</Code></Error>",
       "PDF upload failed with status 403 Forbidden: SignatureDoesNotMatch"},
      {"<Error><Code>Access-Denied</Code></Error>", "PDF upload failed with status 403 Forbidden"},
      {"<Error><Code>" + long_code + "</Code></Error>",
       "PDF upload failed with status 403 Forbidden"},
      {"<Error><Code>" + long_code.substr(1) + "</Code></Error>",
       "PDF upload failed with status 403 Forbidden: " + long_code.substr(1)},
      {"<Error><Code></Code></Error>", "PDF upload failed with status 403 Forbidden"},
      {"<Error><Code>Open", "PDF upload failed with status 403 Forbidden"},
      {"Forbidden", "PDF upload failed with status 403 Forbidden"},
  };
  for (const auto& [body, text] : cases) {
    EXPECT_EQ(format_r2_upload_error(403, body), text) << body;
  }
  // 599 has no standard reason phrase, so the number stands alone, without a trailing space or
  // colon.
  EXPECT_EQ(format_r2_upload_error(599, ""), "PDF upload failed with status 599");

  // Through the client: the job stays recorded, the text comes from the storage reply.
  auto admitted = controller_->begin();
  // Only the storage route is changed; the reservation still succeeds and hands out job-42.
  api_.reply(testing::kStorageRoute, {.status = 403,
                                      .body = "<Error><Code>AccessDenied</Code></Error>",
                                      .content_type = "application/xml"});
  const auto result = upload();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            AppError::api("PDF upload failed with status 403 Forbidden: AccessDenied"));
  // A failed upload must not clear the id, or a later cancel couldn't release the job on the
  // server.
  EXPECT_EQ(controller_->job_id(), "job-42");
}

TEST_F(ManagedClientTest, StorageTransportFailuresNeverShowThePresignedAddress) {
  // The reply breaks off in transport, which gives a Network error rather than a refusal with a
  // status.
  api_.reply(testing::kStorageRoute, {.body = "partial", .cut_short = true});
  const auto result = upload();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppErrorKind::Network);
  EXPECT_TRUE(result.error().detail().starts_with("Failed to upload PDF: "));
  // This is the signature from the storage address, so finding it would mean that the error text
  // quotes the address.
  EXPECT_EQ(result.error().detail().find("pr3s1gn3d"), std::string::npos);
}

TEST_F(ManagedClientTest, UploadTimeOutGrowsOnlyForLargeFiles) {
  auto config = api_.config(30, 120);
  // The limit is 100 MiB, 100 * 1024 * 1024 = 104857600 bytes, and still belongs to the small
  // files: the configured 120 seconds apply. One byte more raises the wait to 600.
  EXPECT_EQ(upload_timeout(config, 104'857'600), std::chrono::seconds(120));
  EXPECT_EQ(upload_timeout(config, 104'857'601), std::chrono::seconds(600));
  // The 600 seconds are a lower bound for large files, not a replacement: a configured 900 is
  // larger and wins, and it applies to a one-byte file too.
  config.timeouts.file_upload_timeout = 900;
  EXPECT_EQ(upload_timeout(config, 104'857'601), std::chrono::seconds(900));
  EXPECT_EQ(upload_timeout(config, 1), std::chrono::seconds(900));
}

TEST_F(ManagedClientTest, LocalFileProblems) {
  // The size is read before the reservation, because the reservation has to state it; a missing
  // file therefore fails with no request sent.
  const auto missing = upload_to_r2(dir_ / "missing.pdf", 1, *controller_, {}, config_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppErrorKind::FileOperation);
  EXPECT_TRUE(missing.error().detail().starts_with("Failed to stat PDF upload: "));
  EXPECT_EQ(api_.requests().size(), 0u);

  // A directory passes the size check but cannot be read; the job is reserved by then.
  std::filesystem::create_directory(dir_ / "folder.pdf");
  const auto folder = upload_to_r2(dir_ / "folder.pdf", 1, *controller_, {}, config_);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().detail().starts_with("Failed to read PDF for upload: "))
      << folder.error().detail();
  // One reservation in total: the missing file made none and the folder made one, and neither
  // reached storage.
  EXPECT_EQ(api_.count(testing::kReserveRoute), 1u);
  EXPECT_EQ(api_.count(testing::kStorageRoute), 0u);
}

TEST_F(ManagedClientTest, CancellingDuringTheStorageUploadEndsIt) {
  auto admitted = controller_->begin();
  ASSERT_TRUE(admitted);
  // Holding the storage reply keeps the upload in flight until the cancel arrives.
  api_.hold(testing::kStorageRoute);
  // launch::async forces a separate thread. A deferred task would start at get(), and the wait
  // below would never see its request.
  auto pending = std::async(std::launch::async, [&] { return upload(admitted->stop_token()); });
  // Once the PUT has arrived the reservation is over, so the cancel command has a job id to find.
  ASSERT_TRUE(api_.wait_for_arrival(testing::kStorageRoute));

  // The cancel command finds the reserved job and releases it on the server.
  const auto answer = app::cancel_pdf_conversion(*controller_, config_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());

  // The route is still held here, so it is the cancellation and not a storage reply that ends the
  // upload. Releasing before get() would let the upload finish by itself.
  const auto result = pending.get();
  ASSERT_FALSE(result);
  // A stopped transfer must be reported as a cancellation, not as the network error that an
  // aborted request would otherwise look like.
  EXPECT_EQ(result.error(), AppError::processing("Conversion canceled"));
  api_.release();
  const auto cancels = api_.requests(testing::kJobCancelRoute);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].target, "/api/jobs/job-42/cancel");
  EXPECT_EQ(cancels[0].body, R"({"device_id":")" + device_id_ + R"("})");
  EXPECT_EQ(cancels[0].header("X-Device-ID"), device_id_);
}

TEST_F(ManagedClientTest, ManagedOcrSendsThePagesAndReadsTheBareReading) {
  // Page numbers count from zero, both in the request and in the markdown of the reply.
  const std::vector<std::uint32_t> pages = {0, 1, 2};
  const auto reading = pdf_bridge::perform_managed_ocr("job-42", pages, {}, config_);
  ASSERT_TRUE(reading) << reading.error().display();
  ASSERT_EQ(reading->pages.size(), 3u);
  EXPECT_EQ(reading->pages[1].markdown, "Page 1 text");
  const auto requests = api_.requests(testing::kJobOcrRoute);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/jobs/job-42/ocr");
  EXPECT_EQ(requests[0].body, R"({"device_id":")" + device_id_ + R"(","pages":[0,1,2]})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-Device-ID"), device_id_);

  // The space and the slash in this id become %20 and %2F, so the id stays one segment of the
  // path. An unescaped slash would split it and address another route.
  const auto page = pdf_bridge::perform_managed_fallback("job 1/x", 5, config_);
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->pages.size(), 1u);
  EXPECT_EQ(page->pages[0].index, 5u);
  EXPECT_EQ(page->pages[0].images.size(), 1u);
  const auto fallbacks = api_.requests(testing::kJobFallbackRoute);
  ASSERT_EQ(fallbacks.size(), 1u);
  EXPECT_EQ(fallbacks[0].target, "/api/jobs/job%201%2Fx/fallback");
  // A single page is still sent as an array.
  EXPECT_EQ(fallbacks[0].body, R"({"device_id":")" + device_id_ + R"(","pages":[5]})");
}

TEST_F(ManagedClientTest, ManagedOcrFailuresQuoteAtMost500BytesOfTheReply) {
  const std::vector<std::uint32_t> pages = {0};
  const std::string long_body(2000, 'x');
  // The cut at 500 bytes falls inside a character here: 499 letters, then a two-byte UTF-8
  // character in bytes 500 and 501. The whole character is dropped, so 499 bytes are quoted and
  // the text stays valid UTF-8.
  const std::string split_char = std::string(499, 'y') + "\xC3\xA9" + "tail";
  struct Case {
    FakeReply reply;
    AppErrorKind kind;
    std::string ocr_text;
    std::string fallback_text;
  };
  const Case cases[] = {
      {{.status = 500, .body = long_body},
       AppErrorKind::Api,
       "Managed OCR failed with status 500 Internal Server Error: " + long_body.substr(0, 500),
       "Managed fallback failed with status 500 Internal Server Error: " +
           long_body.substr(0, 500)},
      {{.status = 429, .body = split_char},
       AppErrorKind::Api,
       "Managed OCR failed with status 429 Too Many Requests: " + std::string(499, 'y'),
       "Managed fallback failed with status 429 Too Many Requests: " + std::string(499, 'y')},
      {{.status = 200, .body = R"({"pages":"none"})"},
       AppErrorKind::Parse,
       "Failed to parse Managed OCR response: ",
       "Failed to parse Managed fallback response: "},
      {{.status = 200, .body = R"({"pages":[)", .cut_short = true},
       AppErrorKind::Network,
       "Managed OCR HTTP request failed: ",
       "Managed fallback HTTP request failed: "},
  };
  // Both calls get the same reply, which shows that they differ in the name inside the text but
  // not in how they judge a failure.
  for (const auto& c : cases) {
    api_.reply(testing::kJobOcrRoute, c.reply);
    api_.reply(testing::kJobFallbackRoute, c.reply);
    const auto ocr = pdf_bridge::perform_managed_ocr("job-42", pages, {}, config_);
    const auto fallback = pdf_bridge::perform_managed_fallback("job-42", 0, config_);
    ASSERT_FALSE(ocr);
    ASSERT_FALSE(fallback);
    EXPECT_EQ(ocr.error().kind(), c.kind);
    EXPECT_EQ(fallback.error().kind(), c.kind);
    // Api texts are built from the status and the reply and can be compared whole; Parse and
    // Network texts end in wording from the parser or transport, so just their start is compared.
    if (c.kind == AppErrorKind::Api) {
      EXPECT_EQ(ocr.error().detail(), c.ocr_text);
      EXPECT_EQ(fallback.error().detail(), c.fallback_text);
    } else {
      EXPECT_TRUE(ocr.error().detail().starts_with(c.ocr_text)) << ocr.error().detail();
      EXPECT_TRUE(fallback.error().detail().starts_with(c.fallback_text))
          << fallback.error().detail();
    }
  }
}

TEST_F(ManagedClientTest, CancellingTheManagedOcrEndsIt) {
  api_.hold(testing::kJobOcrRoute);
  std::stop_source stop;
  const std::vector<std::uint32_t> pages = {0};
  auto pending = std::async(std::launch::async, [&] {
    return pdf_bridge::perform_managed_ocr("job-42", pages, stop.get_token(), config_);
  });
  // Stopping before the request arrives would test a call that was cancelled before it started,
  // not one waiting for its reply.
  ASSERT_TRUE(api_.wait_for_arrival(testing::kJobOcrRoute));
  stop.request_stop();
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::processing("Conversion canceled"));
  // Released after the result is in, so a reply can't be what ended the call.
  api_.release();
}

TEST_F(ManagedClientTest, CompleteAndCancelBodies) {
  // The flag sets two fields together: false sends "failed" with succeeded false, true sends
  // "completed" with succeeded true.
  ASSERT_TRUE(cloudflare_r2::complete_job("job-42", false, config_));
  ASSERT_TRUE(cloudflare_r2::complete_job("job-42", true, config_));
  ASSERT_TRUE(cloudflare_r2::cancel_conversion_job("job-42", config_));
  const auto completes = api_.requests(testing::kJobCompleteRoute);
  ASSERT_EQ(completes.size(), 2u);
  EXPECT_EQ(completes[0].target, "/api/jobs/job-42/complete");
  EXPECT_EQ(completes[0].body,
            R"({"device_id":")" + device_id_ + R"(","status":"failed","succeeded":false})");
  EXPECT_EQ(completes[1].body,
            R"({"device_id":")" + device_id_ + R"(","status":"completed","succeeded":true})");
  EXPECT_EQ(api_.requests(testing::kJobCancelRoute).at(0).body,
            R"({"device_id":")" + device_id_ + R"("})");

  // An acknowledgement ignores whatever data comes with it, but not a refusal.
  api_.reply(testing::kJobCompleteRoute, {.body = R"({"success":true,"data":[1,2]})"});
  EXPECT_TRUE(cloudflare_r2::complete_job("job-42", true, config_));
  // The refusal carries neither error nor message, so the text falls back to the status line, as
  // it does for a reservation.
  api_.reply(testing::kJobCompleteRoute, {.status = 404, .body = R"({"success":false})"});
  const auto refused = cloudflare_r2::complete_job("job-42", true, config_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::api("Landing request failed with status 404 Not Found"));
}

TEST_F(ManagedClientTest, CancelCommandAnswers) {
  // Nothing running: null, nothing sent.
  auto idle = app::cancel_pdf_conversion(*controller_, config_);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->is_null());

  // Running without a job (direct road): the token is cancelled, nothing sent.
  {
    // The inner block ends this admission before the test asks for the next one.
    auto admitted = controller_->begin();
    ASSERT_TRUE(admitted);
    auto answer = app::cancel_pdf_conversion(*controller_, config_);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(admitted->stop_token().stop_requested());
  }
  EXPECT_EQ(api_.requests().size(), 0u);

  // A failing cancel request is reported, and the conversion stays cancelled.
  auto admitted = controller_->begin();
  ASSERT_TRUE(admitted);
  // Sets the id that an upload would have recorded, so the cancel command has a job to release
  // without any upload taking place.
  controller_->set_job("job-42");
  api_.reply(testing::kJobCancelRoute,
             {.status = 500, .body = R"({"success":false,"error":"busy"})"});
  const auto answer = app::cancel_pdf_conversion(*controller_, config_);
  ASSERT_FALSE(answer);
  // The command's error is plain text: its own prefix, then the app error as displayed, "API
  // Error: " plus the server's "busy".
  EXPECT_EQ(answer.error(), "Failed to cancel reserved PDF job: API Error: busy");
  // The local stop must hold even when the server refuses, or the conversion would go on after the
  // user cancelled it.
  EXPECT_TRUE(admitted->stop_token().stop_requested());
  EXPECT_EQ(api_.count(testing::kJobCancelRoute), 1u);
}

}  // namespace
}  // namespace tessarine::services
