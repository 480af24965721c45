// The direct road's client against a stand-in of Mistral's files and OCR API on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "services/mistral_files.hpp"
#include "services/pdf_bridge.hpp"
#include "support/collected_tasks.hpp"
#include "support/fake_mistral_api.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::services {
namespace {

using infrastructure::AppErrorKind;
using mistral_files::delete_file;
using mistral_files::MistralFileGuard;
using mistral_files::upload_pdf_to_mistral;
using pdf_bridge::perform_pdf_ocr_via_mistral;
using testing::CollectedTasks;
using testing::FakeMistralApi;
using testing::FakeReply;
using testing::kDeleteRoute;
using testing::kOcrRoute;
using testing::kSignedUrlRoute;
using testing::kUploadRoute;

// Runs the upload, signed-address, OCR and deletion calls against a local fake and checks results,
// recorded requests and leftover files. A successful upload returns a signed address together with
// a guard that owns the remote file. Once a file id is known the file has to be deleted: directly,
// when cleanup() is called or a later step is refused or cancelled, or through a background task
// when the guard is dropped without a confirmed deletion. tasks_ collects such tasks and runs them
// when run_all() is called, so tests can tell the two ways apart by comparing its size with the
// deletions counted by the fake.
constexpr const char* kPdfBytes = "%PDF-1.4\n% a stand-in document\n%%EOF\n";

// Starts from the default configuration and sets both waits to 30 seconds, which bounds a request
// that gets no answer.
infrastructure::config::AppConfig test_config() {
  infrastructure::config::AppConfig config;
  config.timeouts.http_request_timeout = 30;
  config.timeouts.file_upload_timeout = 30;
  return config;
}

// Declaration order matters: env_ is made from api_, and pdf_ from dir_. Since members are
// destroyed in reverse, the handle in env_ also goes before the fake it came from.
class MistralClientTest : public ::testing::Test {
 protected:
  MistralClientTest() : env_(api_.use_as_mistral()) { testing::write_text_file(pdf_, kPdfBytes); }

  // Passes the collecting spawner, so a deletion left over by the guard is queued in tasks_ and
  // not sent until the test asks for it.
  infrastructure::Result<mistral_files::MistralUpload> upload(std::string_view key = "sk-test",
                                                              std::stop_token cancel = {}) {
    return upload_pdf_to_mistral(pdf_, key, cancel, tasks_.spawner(), config_);
  }

  FakeMistralApi api_;
  std::unique_ptr<testing::ScopedEnv> env_;
  testing::TempDir dir_;
  std::filesystem::path pdf_ = dir_ / "book.pdf";
  CollectedTasks tasks_;
  infrastructure::config::AppConfig config_ = test_config();
};

TEST_F(MistralClientTest, UploadSendsTheFileAndAsksForASignedAddress) {
  // The blanks and the tab around the key must be trimmed, or they would end up in the
  // Authorization header checked below.
  auto uploaded = upload("  sk-test \t");
  ASSERT_TRUE(uploaded) << uploaded.error().display();
  EXPECT_EQ(uploaded->signed_url, api_.signed_url());
  EXPECT_EQ(uploaded->guard.file_id(), api_.file_id());
  EXPECT_FALSE(uploaded->guard.cleaned());

  const auto requests = api_.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/v1/files");
  EXPECT_EQ(post.header("Authorization"), "Bearer sk-test");
  EXPECT_FALSE(post.header("User-Agent"));
  // Three form parts: purpose, visibility and the file itself.
  ASSERT_EQ(post.files.size(), 3u);
  EXPECT_EQ(post.files.find("purpose")->second.content, "ocr");
  EXPECT_EQ(post.files.find("visibility")->second.content, "user");
  const auto& file = post.files.find("file")->second;
  EXPECT_EQ(file.filename, "book.pdf");
  EXPECT_EQ(file.content_type, "application/pdf");
  EXPECT_EQ(file.content, kPdfBytes);
  // A length header means that the size of the whole form is known before sending, so the body
  // isn't sent in chunks.
  EXPECT_TRUE(post.header("Content-Length"));

  const auto& get = requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/v1/files/file-7f3a/url?expiry=1");
  EXPECT_EQ(get.header("Authorization"), "Bearer sk-test");
  EXPECT_FALSE(get.header("User-Agent"));

  // A confirmed cleanup deletes once and leaves nothing for the background.
  {
    // Moving the upload into this block makes the guard's destructor run at the closing brace,
    // before the task count is checked. A guard that forgot its confirmed cleanup would leave a
    // task there.
    auto done = std::move(*uploaded);
    done.guard.cleanup();
    EXPECT_TRUE(done.guard.cleaned());
  }
  EXPECT_EQ(tasks_.size(), 0u);
  const auto deletions = api_.requests(kDeleteRoute);
  // One deletion, although cleanup() and the destructor both had the chance to send it.
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].target, "/v1/files/file-7f3a");
  EXPECT_EQ(deletions[0].header("Authorization"), "Bearer sk-test");
}

TEST_F(MistralClientTest, FileIdsArePercentEncodedInAddressesButOtherwiseKeptAsReceived) {
  // The id holds characters with a meaning in addresses: unescaped, the slash would split the
  // path, the question mark would start a query and the hash a fragment. The spaces at its ends
  // belong to the id and aren't trimmed.
  api_.reply(kUploadRoute, {.body = R"({"id":" a/b?c#d "})"});
  auto uploaded = upload();
  ASSERT_TRUE(uploaded) << uploaded.error().display();
  EXPECT_EQ(uploaded->guard.file_id(), " a/b?c#d ");
  uploaded->guard.cleanup();
  const auto requests = api_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Traced through: space becomes %20, / becomes %2F, ? becomes %3F and # becomes %23; the letters
  // stay. The deletion must encode the id in the same way, or it would miss the file.
  EXPECT_EQ(requests[1].target, "/v1/files/%20a%2Fb%3Fc%23d%20/url?expiry=1");
  EXPECT_EQ(requests[2].target, "/v1/files/%20a%2Fb%3Fc%23d%20");

  // Two dots as a path segment mean the parent, so resolving the path would remove them together
  // with "files". They are therefore written as %2E%2E, though dots normally need no escaping.
  api_.reply(kUploadRoute, {.body = R"({"id":".."})"});
  const auto dots = upload();
  ASSERT_TRUE(dots) << dots.error().display();
  EXPECT_EQ(api_.requests().back().target, "/v1/files/%2E%2E/url?expiry=1");
}

TEST_F(MistralClientTest, FailuresBeforeAFileIdIsKnownDeleteNothing) {
  struct Case {
    const char* name;
    FakeReply upload_reply;
    AppErrorKind kind;
    std::string text;  // prefix of the error's detail
  };
  // Some statuses have a fixed text for the user; others, such as 404, give the step and the
  // number. An id that is missing, repeated, not a string or blank is refused, because a guard
  // built on it couldn't name the file to delete.
  const Case cases[] = {
      {"401",
       {.status = 401, .body = "{}"},
       AppErrorKind::Api,
       "Mistral rejected this API key. Check the key and try again."},
      {"402",
       {.status = 402, .body = "{}"},
       AppErrorKind::Api,
       "This Mistral account cannot cover the requested processing cost."},
      {"413",
       {.status = 413, .body = "{}"},
       AppErrorKind::Api,
       "Mistral could not accept this PDF. Split it into smaller files and try again."},
      {"429",
       {.status = 429, .body = "{}"},
       AppErrorKind::Api,
       "Mistral is rate-limiting this API key. Wait and try again."},
      {"502",
       {.status = 502, .body = "{}"},
       AppErrorKind::Api,
       "Mistral is temporarily unavailable. Try again later."},
      {"404",
       {.status = 404, .body = "{}"},
       AppErrorKind::Api,
       "Mistral upload failed (HTTP 404)."},
      {"not json",
       {.body = "<html>"},
       AppErrorKind::Parse,
       "Mistral upload response was invalid: "},
      {"no id",
       {.body = R"({"object":"file"})"},
       AppErrorKind::Parse,
       "Mistral upload response was invalid: "},
      {"id twice",
       {.body = R"({"id":"a","id":"b"})"},
       AppErrorKind::Parse,
       "Mistral upload response was invalid: "},
      {"id not a string",
       {.body = R"({"id":7})"},
       AppErrorKind::Parse,
       "Mistral upload response was invalid: "},
      {"blank id",
       {.body = R"({"id":"  "})"},
       AppErrorKind::Parse,
       "Mistral upload response did not include a file ID"},
      {"cut short",
       {.body = R"({"id":)", .cut_short = true},
       AppErrorKind::Network,
       "Mistral upload failed: "},
  };
  for (const auto& c : cases) {
    api_.reply(kUploadRoute, c.upload_reply);
    const auto result = upload();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    // A prefix check fits both sorts of case: the complete sentences and the texts that end with
    // the parser's or transport's own wording.
    EXPECT_TRUE(result.error().detail().starts_with(c.text))
        << c.name << ": " << result.error().detail();
  }
  // Without a file id there is no address to sign and nothing that could be deleted, now or in the
  // background. The counts cover all the cases above.
  EXPECT_EQ(api_.count(kSignedUrlRoute), 0u);
  EXPECT_EQ(api_.count(kDeleteRoute), 0u);
  EXPECT_EQ(tasks_.size(), 0u);
}

TEST_F(MistralClientTest, LocalProblemsFailBeforeAnythingIsSent) {
  // White space alone is trimmed to an empty key, which is refused before the file is looked at or
  // anything is sent.
  const auto blank = upload(" \t\n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), infrastructure::AppError::bad_request("Mistral API key is required"));

  testing::write_text_file(dir_ / "empty.pdf", "");
  std::filesystem::create_directory(dir_ / "folder.pdf");
  // An empty file and a directory get the same answer, while a missing path further down is a file
  // operation error with the system's reason.
  for (const char* name : {"empty.pdf", "folder.pdf"}) {
    const auto result = upload_pdf_to_mistral(dir_ / name, "k", {}, tasks_.spawner(), config_);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(),
              infrastructure::AppError::bad_request("The selected PDF is empty or unavailable"));
  }
  const auto missing =
      upload_pdf_to_mistral(dir_ / "missing.pdf", "k", {}, tasks_.spawner(), config_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppErrorKind::FileOperation);
  EXPECT_TRUE(missing.error().detail().starts_with("Failed to read PDF metadata: "));
  // Covers all four attempts: the blank key, the empty file, the folder and the missing file.
  EXPECT_EQ(api_.requests().size(), 0u);
}

TEST_F(MistralClientTest, AFileNameThatIsNotUtf8IsUploadedAsDocumentPdf) {
  // 0xE9 opens a three-byte sequence in UTF-8, but a plain "t" follows, so the name isn't valid
  // UTF-8 and can't go into the form as it is. Just the name sent is replaced; the bytes are still
  // read from the odd path.
  const std::filesystem::path odd = dir_ / std::string("livre-\xE9t\xE9.pdf");
  testing::write_text_file(odd, kPdfBytes);
  ASSERT_TRUE(upload_pdf_to_mistral(odd, "k", {}, tasks_.spawner(), config_));
  EXPECT_EQ(api_.requests(kUploadRoute).at(0).files.find("file")->second.filename, "document.pdf");
}

TEST_F(MistralClientTest, FailuresAfterTheUploadDeleteTheFileFirst) {
  struct Case {
    const char* name;
    FakeReply signed_reply;
    AppErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"500",
       {.status = 500, .body = "{}"},
       AppErrorKind::Api,
       "Mistral is temporarily unavailable. Try again later."},
      {"403",
       {.status = 403, .body = "{}"},
       AppErrorKind::Api,
       "Mistral rejected this API key. Check the key and try again."},
      {"400",
       {.status = 400, .body = "{}"},
       AppErrorKind::Api,
       "Mistral signed URL failed (HTTP 400)."},
      {"no url",
       {.body = R"({"expires":1})"},
       AppErrorKind::Parse,
       "Mistral signed URL response was invalid: "},
      {"plain http",
       {.body = R"({"url":"http://files.invalid/doc"})"},
       AppErrorKind::Parse,
       "Mistral returned an invalid signed URL"},
      {"upper-case scheme",
       {.body = R"({"url":"HTTPS://files.invalid/doc"})"},
       AppErrorKind::Parse,
       "Mistral returned an invalid signed URL"},
      {"too short",
       {.body = R"({"url":"https:/"})"},
       AppErrorKind::Parse,
       "Mistral returned an invalid signed URL"},
  };
  // Grows by one per case, so each failure must delete its own file once.
  std::size_t expected_deletions = 0;
  for (const auto& c : cases) {
    api_.reply(kSignedUrlRoute, c.signed_reply);
    const auto result = upload();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_TRUE(result.error().detail().starts_with(c.text))
        << c.name << ": " << result.error().detail();
    // Checked right after upload() returns, which proves that the deletion was finished before the
    // error was handed over.
    EXPECT_EQ(api_.count(kDeleteRoute), ++expected_deletions) << c.name;
  }
  // Confirmed deletions leave the guards nothing to queue.
  EXPECT_EQ(tasks_.size(), 0u);

  // Nothing but the scheme prefix is still an address that passes the check.
  api_.reply(kSignedUrlRoute, {.body = R"({"url":"https://"})"});
  const auto bare = upload();
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(bare->signed_url, "https://");
}

TEST_F(MistralClientTest, ASignedAddressRequestLostInTransportDeletesTheFileInTheBackground) {
  // The JSON itself is complete, so it is the broken transfer and not the content that makes this
  // a Network error.
  api_.reply(kSignedUrlRoute,
             {.body = R"({"url":"https://files.invalid/x?sig=s3cr3t"})", .cut_short = true});
  const auto result = upload();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppErrorKind::Network);
  EXPECT_TRUE(result.error().detail().starts_with("Failed to request Mistral signed URL: "))
      << result.error().detail();
  // The error does not wait for the deletion; the deletion waits in the background.
  EXPECT_EQ(api_.count(kDeleteRoute), 0u);
  // The guard was dropped inside upload() and queued one task; run_all() then sends the deletion
  // for the id that the upload had returned.
  ASSERT_EQ(tasks_.size(), 1u);
  tasks_.run_all();
  const auto deletions = api_.requests(kDeleteRoute);
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].target, "/v1/files/file-7f3a");
}

TEST_F(MistralClientTest, SecretsStayOutOfErrorTexts) {
  // A broken reply whose last read token is part of the signed address.
  api_.reply(kSignedUrlRoute, {.body = R"({"url":"https://files.invalid/doc?signature=s3cr3t)"});
  const auto broken = upload("sk-very-secret");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().detail().starts_with("Mistral signed URL response was invalid: "));
  // display() is searched because it is the text put together for showing, and neither the
  // signature nor the key may be in it.
  EXPECT_EQ(broken.error().display().find("s3cr3t"), std::string::npos) << broken.error().display();
  EXPECT_EQ(broken.error().display().find("sk-very-secret"), std::string::npos);
}

TEST_F(MistralClientTest, CancellingDuringTheUploadDeletesNothing) {
  // The held reply would carry the file id, so at the moment of cancelling the client doesn't know
  // one.
  api_.hold(kUploadRoute);
  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] { return upload("k", stop.get_token()); });
  ASSERT_TRUE(api_.wait_for_arrival(kUploadRoute));
  stop.request_stop();
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), infrastructure::AppError::processing("Conversion canceled"));
  // Released once the cancelled call has returned; the counts below then confirm that no further
  // step followed.
  api_.release();
  EXPECT_EQ(api_.count(kSignedUrlRoute), 0u);
  EXPECT_EQ(api_.count(kDeleteRoute), 0u);
  EXPECT_EQ(tasks_.size(), 0u);
}

TEST_F(MistralClientTest, CancellingDuringTheSignedAddressRequestDeletesTheFileFirst) {
  // By now the upload has been answered and the file id is known, so cancelling has to clean up as
  // well.
  api_.hold(kSignedUrlRoute);
  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] { return upload("k", stop.get_token()); });
  ASSERT_TRUE(api_.wait_for_arrival(kSignedUrlRoute));
  stop.request_stop();
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), infrastructure::AppError::processing("Conversion canceled"));
  // The deletion goes out although a stop was requested, so it can't be bound to the cancelled
  // token. It is done before upload() returns, and no task is left over.
  EXPECT_EQ(api_.count(kDeleteRoute), 1u);
  EXPECT_EQ(tasks_.size(), 0u);
  api_.release();
}

TEST_F(MistralClientTest, DeletionAnswers) {
  auto client = infrastructure::build_http_client(std::chrono::seconds(30), true);
  ASSERT_TRUE(client);
  const std::string files = api_.url("/v1/files");
  struct Case {
    int status;
    bool gone;
  };
  // The result tells whether the file is gone, not whether the call removed it: 404 counts as gone
  // because nothing is left to delete. 401 and 500 leave that open and give false.
  for (const auto [status, gone] :
       {Case{200, true}, Case{204, true}, Case{404, true}, Case{401, false}, Case{500, false}}) {
    api_.reply(kDeleteRoute, {.status = status, .body = "{}"});
    EXPECT_EQ(delete_file(*client, "k", files, "file-1"), gone) << status;
  }
  // A reply lost on the way confirms nothing, so it counts as not deleted and the duty remains.
  api_.reply(kDeleteRoute, {.body = "{}", .cut_short = true});
  EXPECT_FALSE(delete_file(*client, "k", files, "file-1"));
}

TEST_F(MistralClientTest, ADroppedGuardDeletesOnceInTheBackgroundUnlessCleaned) {
  // The client is passed as a shared pointer because the queued deletion runs after the guard
  // itself is gone.
  auto client = std::make_shared<const infrastructure::HttpClient>(std::chrono::seconds(30), true);
  const std::string files = api_.url("/v1/files");

  { MistralFileGuard dropped("k", "file-1", files, client, tasks_.spawner()); }
  // Dropping the guard queues the work without sending anything itself; the request appears once
  // run_all() has run.
  EXPECT_EQ(api_.count(kDeleteRoute), 0u);
  ASSERT_EQ(tasks_.size(), 1u);
  tasks_.run_all();
  EXPECT_EQ(api_.count(kDeleteRoute), 1u);

  // An unconfirmed cleanup leaves the duty to the background once more.
  api_.reply(kDeleteRoute, {.status = 500, .body = "{}"});
  {
    MistralFileGuard failing("k", "file-2", files, client, tasks_.spawner());
    // This sends the second deletion of the test. The 500 leaves the guard uncleaned, so its
    // destructor still has work to pass on.
    failing.cleanup();
    EXPECT_FALSE(failing.cleaned());
    MistralFileGuard moved(std::move(failing));  // the moved-from guard owes nothing
  }
  // Both guards are destroyed at the brace, moved first and then failing, yet one task results
  // because the duty went along with the move.
  EXPECT_EQ(tasks_.size(), 1u);
  tasks_.run_all();
  // Three in all: one for the dropped guard, one from the failed cleanup and one from its
  // background repeat.
  EXPECT_EQ(api_.count(kDeleteRoute), 3u);

  // Without anywhere to run background work, a dropped guard does nothing.
  { MistralFileGuard nowhere("k", "file-3", files, client, {}); }
  EXPECT_EQ(api_.count(kDeleteRoute), 3u);
}

TEST_F(MistralClientTest, OcrRequestCarriesTheExactBodyAndReadsTheReply) {
  const std::vector<std::uint32_t> pages = {0, 1, 2};
  // The two flags of interest are the key with blanks around it, which must be trimmed, and false,
  // which asks for no image data.
  const auto reading = perform_pdf_ocr_via_mistral("https://files.invalid/doc?sig=1", pages,
                                                   " sk-test ", false, {}, config_);
  ASSERT_TRUE(reading) << reading.error().display();
  ASSERT_EQ(reading->pages.size(), 3u);
  EXPECT_EQ(reading->pages[2].index, 2u);
  EXPECT_EQ(reading->pages[2].markdown, "Page 2 text");

  const auto requests = api_.requests(kOcrRoute);
  ASSERT_EQ(requests.size(), 1u);
  // Compared as text, key order included. The signed address appears with its query unchanged,
  // since altering it would spoil the signature.
  EXPECT_EQ(requests[0].body,
            R"({"model":"mistral-ocr-latest","document":{"type":"document_url",)"
            R"("document_url":"https://files.invalid/doc?sig=1"},"include_image_base64":false,)"
            R"("pages":[0,1,2],"extract_header":true,"extract_footer":true})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-test");
  EXPECT_FALSE(requests[0].header("User-Agent"));

  // The page fallback asks for one page with its images.
  const std::vector<std::uint32_t> one = {4};
  // With true the request asks for image data, and the reply's image must carry it through to the
  // reading.
  const auto page = perform_pdf_ocr_via_mistral("https://s", one, "k", true, {}, config_);
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->pages.size(), 1u);
  ASSERT_EQ(page->pages[0].images.size(), 1u);
  EXPECT_TRUE(page->pages[0].images[0].image_base64);
  EXPECT_NE(api_.requests(kOcrRoute).at(1).body.find(R"("include_image_base64":true,"pages":[4])"),
            std::string::npos);
}

TEST_F(MistralClientTest, OcrFailuresMapToTheirTexts) {
  const std::vector<std::uint32_t> pages = {0};
  struct Case {
    FakeReply reply;
    AppErrorKind kind;
    std::string text;
  };
  // Statuses share their texts with the upload, apart from the step's name in the 404 line. A
  // negative index is refused as a Parse error instead of wrapping round to a huge page number.
  const Case cases[] = {
      {{.status = 402, .body = "{}"},
       AppErrorKind::Api,
       "This Mistral account cannot cover the requested processing cost."},
      {{.status = 404, .body = "{}"}, AppErrorKind::Api, "Mistral OCR failed (HTTP 404)."},
      {{.status = 503, .body = "{}"},
       AppErrorKind::Api,
       "Mistral is temporarily unavailable. Try again later."},
      {{.status = 401, .body = "{}"},
       AppErrorKind::Api,
       "Mistral rejected this API key. Check the key and try again."},
      {{.status = 429, .body = "{}"},
       AppErrorKind::Api,
       "Mistral is rate-limiting this API key. Wait and try again."},
      {{.body = R"({"pages":[{"index":-1}]})"},
       AppErrorKind::Parse,
       "Failed to parse Mistral OCR response: "},
      {{.body = "not json"}, AppErrorKind::Parse, "Failed to parse Mistral OCR response: "},
      {{.body = R"({"pages":[)", .cut_short = true},
       AppErrorKind::Network,
       "Failed to call Mistral OCR: "},
  };
  for (const auto& c : cases) {
    api_.reply(kOcrRoute, c.reply);
    const auto result = perform_pdf_ocr_via_mistral("https://s", pages, "k", false, {}, config_);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind(), c.kind) << c.text;
    EXPECT_TRUE(result.error().detail().starts_with(c.text)) << result.error().detail();
  }

  const auto blank = perform_pdf_ocr_via_mistral("https://s", pages, "  ", false, {}, config_);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), AppErrorKind::BadRequest);
  // The count equals the number of cases, 8, which shows two things: the blank key sent nothing,
  // and no failure was retried, not even 429 or 503.
  EXPECT_EQ(api_.count(kOcrRoute), std::size(cases));
}

TEST_F(MistralClientTest, OcrReplyIsDecodedWithItsCharset) {
  const std::vector<std::uint32_t> pages = {0};
  // In ISO-8859-1 the single byte 0xE9 is an accented e, but it isn't valid UTF-8 by itself. The
  // body has to be converted according to the charset in its content type before it is parsed,
  // which turns that byte into 0xC3 0xA9.
  api_.reply(kOcrRoute,
             {.body = "{\"pages\":[{\"index\":0,\"markdown\":\"caf\xE9\",\"images\":[]}]}",
              .content_type = "application/json; charset=ISO-8859-1"});
  const auto reading = perform_pdf_ocr_via_mistral("https://s", pages, "k", false, {}, config_);
  ASSERT_TRUE(reading) << reading.error().display();
  EXPECT_EQ(reading->pages.at(0).markdown, "caf\xC3\xA9");
}

TEST_F(MistralClientTest, CancellingTheOcrRequestEndsItAtOnce) {
  api_.hold(kOcrRoute);
  std::stop_source stop;
  const std::vector<std::uint32_t> pages = {0, 1};
  // The lambda borrows pages and stop by reference; both are declared before the future, whose
  // destructor waits for the task, so they outlive it.
  auto pending = std::async(std::launch::async, [&] {
    return perform_pdf_ocr_via_mistral("https://s", pages, "k", false, stop.get_token(), config_);
  });
  ASSERT_TRUE(api_.wait_for_arrival(kOcrRoute));
  stop.request_stop();
  // The route is still held, so the call can return here just because of the stop request.
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), infrastructure::AppError::processing("Conversion canceled"));
  api_.release();
}

}  // namespace
}  // namespace tessarine::services
