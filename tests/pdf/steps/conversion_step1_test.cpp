// Conversion step 1 end to end on generated PDFs, real PDFium, and stand-ins of Mistral's API
// and the maker's job API on 127.0.0.1; the post-OCR pipeline is a recording stub.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/device_id.hpp"
#include "infrastructure/json_strict.hpp"
#include "infrastructure/task_pool.hpp"
#include "infrastructure/text/unicode.hpp"
#include "infrastructure/text/uuid.hpp"
#include "main/cancel_command.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/store_files.hpp"
#include "pdf/steps/conversion_step1.hpp"
#include "support/child_process.hpp"
#include "support/fake_job_api.hpp"
#include "support/fake_mistral_api.hpp"
#include "support/fresh_data_home.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/pdfium_env.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppError;
using infrastructure::AppErrorKind;
using infrastructure::Result;
using infrastructure::concurrency::ConcurrencyController;
using ocr::mistral_ocr::MistralOcrResponse;
using testing::FakeJobApi;
using testing::FakeMistralApi;

// Generated pages are told apart by their width, so a list of widths shows which source pages a
// PDF holds and in what order. Comparing with {2, 3, 4} catches wrong, missing and reordered pages
// alike.
std::vector<double> page_widths(std::initializer_list<int> pages) {
  std::vector<double> widths;
  for (const int page : pages) {
    widths.push_back(testing::numbered_page_width(page));
  }
  return widths;
}

// What the post-OCR pipeline stub was handed, and what was on disk when it was called.
struct SavedOcrCall {
  PendingConversion pending;
  MistralOcrResponse ocr;
  fs::path uploaded_pdf;
  // The signed URL and the key are filled on the direct road only, the job id below on the managed
  // road only. Tests check both sides to see that the roads do not mix.
  std::optional<std::string> signed_url;
  std::optional<std::string> api_key;
  std::optional<std::string> managed_job;
  // Both flags are taken inside the stub, because a look at the disk after step 1 has returned
  // could not prove that the reading was stored before the pipeline ran.
  bool checkpoint_on_disk = false;
  bool ocr_response_on_disk = false;
};

// GoogleTest builds a new fixture object for each test, so the servers, folders, controller and
// recorded calls start afresh. The order of the members matters: they are built from top to bottom
// and destroyed in reverse.
class ConversionStep1Test : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so source_ points into the live temporary
  // folder. Six pages leave room for a range inside the document, the whole of it, and one page
  // too many.
  ConversionStep1Test() {
    testing::use_bundled_pdfium();
    testing::write_pdf(source_, testing::numbered_pages(6));
  }

  // The callbacks capture this and the context is built anew for each run, so a test sets config_
  // or pipeline_error_ before it calls run() or start().
  Step1Context context() {
    return Step1Context{
        .config = config_,
        .emit =
            [this](std::string_view event, const nlohmann::json& payload) {
              // With start() the events come from another thread while the test may be reading
              // them, so both sides take the mutex.
              const std::lock_guard lock(mutex_);
              events_.push_back(std::string(event) + "=" + payload.dump());
            },
        .process_saved_ocr = [this](PendingConversion pending, MistralOcrResponse ocr,
                                    fs::path uploaded_pdf, std::stop_token,
                                    ocr::OcrRoad road) -> Result<ExtractFormulasResponse> {
          // direct() gives a null pointer on the managed road and managed() does so on the direct
          // road, which is why the optional fields are filled through these checks.
          const ocr::DirectRoad* direct = road.direct();
          // pending is copied, not moved, because its folder is still needed for the disk checks
          // below and its ids for the response.
          SavedOcrCall call{
              .pending = pending,
              .ocr = std::move(ocr),
              .uploaded_pdf = std::move(uploaded_pdf),
              .signed_url = direct ? std::optional(direct->file_url) : std::nullopt,
              .api_key = direct ? std::optional(direct->key.value()) : std::nullopt,
              .managed_job = road.managed() ? std::optional(road.managed()->job_id) : std::nullopt,
              .checkpoint_on_disk = fs::exists(pending.temp_path / preview::kCheckpointFileName),
              .ocr_response_on_disk = fs::exists(pending.temp_path / kOcrResponseFileName),
          };
          // The uploaded file is still there for the page image rebuild.
          EXPECT_TRUE(fs::is_regular_file(call.uploaded_pdf));
          // calls_ has no lock of its own. Tests read it only after run() has returned or the
          // future has been collected, when the stub can no longer be writing.
          calls_.push_back(std::move(call));
          // The call is recorded before the error is returned, so a failing pipeline still counts
          // as one that was reached.
          if (pipeline_error_) {
            return infrastructure::fail(*pipeline_error_);
          }
          // The ids are echoed from the pending record, which lets a test see in the final result
          // what step 1 put into it.
          return ExtractFormulasResponse{.conversion_id = pending.conversion_id,
                                         .markdown = "processed",
                                         .formulas = {},
                                         .credit_job_id = pending.credit_job_id};
        },
        .controller = controller_,
        .background = [this](std::function<void()> task) { pool_->spawn(std::move(task)); }};
  }

  // The key goes through for_stored_key, so the key argument alone picks the road: a blank or
  // absent key gives the managed one, anything else the direct one. Page numbers are 1-based and
  // the end page is included.
  Step1Request request(std::uint32_t start, std::uint32_t end, std::optional<std::string> key,
                       bool preview) {
    Step1Request request{.pdf_path = source_,
                         .title = "A Book",
                         .author = "Ann Author",
                         .start_page = start,
                         .end_page = end,
                         .road = ocr::OcrRoad::for_stored_key(std::move(key)),
                         .preview = std::nullopt,
                         .take_working_folder = {}};
    if (preview) {
      // The history id becomes both the conversion id and the name of the session folder, so tests
      // know the folder in advance. Without a preview, step 1 makes up an id of its own.
      request.preview = PreviewContext{.history_id = history_id_, .render_formulas = true};
    }
    return request;
  }

  // The stop token belongs to the guard that the controller handed out, so a cancel on controller_
  // reaches this run.
  Result<ExtractFormulasResponse> run(const Step1Request& request) {
    return extract_pdf_formulas_step1(request, context(), admitted_->stop_token());
  }

  // Runs step 1 on another thread so that the test can cancel it mid-way.
  std::future<Result<ExtractFormulasResponse>> start(Step1Request request) {
    // The async policy forces a real thread; a deferred task would not start until get(), and
    // waiting for a request to arrive would be in vain. The future blocks in its destructor until
    // the run ends, so the thread cannot outlive the fixture even if an assertion leaves the test
    // early.
    return std::async(std::launch::async,
                      [this, request = std::move(request)] { return run(request); });
  }

  // Waits for the background deletions step 1 may have started.
  void drain_background() { pool_.reset(); }

  // Returns a copy made under the lock, so the caller can compare it while step 1 goes on
  // emitting.
  std::vector<std::string> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

  fs::path session_dir() const { return preview::preview_sessions_dir() / history_id_; }

  // Comes first and so is destroyed last, after everything that may still write below it. Several
  // tests rely on it starting without a sessions folder.
  testing::FreshDataHome home_;
  testing::TempDir dir_;
  fs::path source_ = dir_ / "book.pdf";
  FakeMistralApi mistral_;
  // Declared after the server it refers to, so the environment setting is undone before that
  // server goes away.
  std::unique_ptr<testing::ScopedEnv> mistral_env_ = mistral_.use_as_mistral();
  FakeJobApi jobs_;
  // Taken from the fake job server, which therefore has to be built first. It directs the managed
  // road and the cancel command to that server.
  infrastructure::config::AppConfig config_ = jobs_.config();
  std::shared_ptr<ConcurrencyController> controller_ = ConcurrencyController::create();
  // Holds the conversion's admission for the whole test, as run() and cancel() both depend on it.
  // The dereference needs begin() to succeed, which it does on a controller that has just been
  // created.
  std::optional<infrastructure::concurrency::ConversionGuard> admitted_{*controller_->begin()};
  std::string history_id_ = infrastructure::new_uuid_v4();
  // Empty means the pipeline stub succeeds; a test sets it to make the stub fail with exactly this
  // error.
  std::optional<AppError> pipeline_error_;
  std::vector<SavedOcrCall> calls_;
  // Mutable because events() is const and still has to lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  // Declared last so that background tasks finish while the fake servers still answer.
  std::optional<infrastructure::TaskPool> pool_{std::in_place};
};

// Events are recorded as name, equals sign and dumped JSON, so a string payload keeps its
// quotation marks.
const std::vector<std::string> kBothStages = {R"(pdf_conversion_stage="uploading")",
                                              R"(pdf_conversion_stage="reading")"};

TEST_F(ConversionStep1Test, DirectPreviewOfPagesTwoToFour) {
  // The blanks around the key must be gone by the time it reaches the Authorization header and the
  // pipeline, both checked below.
  const auto result = run(request(2, 4, " sk-test ", true));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->conversion_id, history_id_);
  EXPECT_EQ(result->markdown, "processed");
  EXPECT_EQ(events(), kBothStages);

  // A three-page copy went up, and the same copy stays in the session directory.
  const auto uploads = mistral_.requests(testing::kUploadRoute);
  // An assertion that ends the test, since the lines below index the first upload.
  ASSERT_EQ(uploads.size(), 1u);
  const auto& file = uploads[0].files.find("file")->second;
  EXPECT_EQ(file.filename, "selected-pages.pdf");
  // The page check reads a file from disk, so the uploaded bytes are written out first.
  testing::write_text_file(dir_ / "sent.pdf", file.content);
  EXPECT_EQ(testing::qpdf_page_widths(dir_ / "sent.pdf"), page_widths({2, 3, 4}));
  const fs::path retained = session_dir() / "selected-pages.pdf";
  EXPECT_EQ(testing::read_text_file(retained), file.content);

  const auto ocr = mistral_.requests(testing::kOcrRoute);
  ASSERT_EQ(ocr.size(), 1u);
  // The pages are zero-based positions in the uploaded copy, not in the source: source pages 2, 3
  // and 4 are sent as 0, 1 and 2. Asking for 1 to 3 would skip the first selected page. The body
  // is compared as text, so the order of the keys counts too.
  EXPECT_EQ(ocr[0].body, R"({"model":"mistral-ocr-latest","document":{"type":"document_url",)"
                         R"("document_url":")" +
                             mistral_.signed_url() +
                             R"("},"include_image_base64":false,"pages":[0,1,2],)"
                             R"("extract_header":true,"extract_footer":true})");
  EXPECT_EQ(ocr[0].header("Authorization"), "Bearer sk-test");

  // The raw reading was on disk before the pipeline ran, which got the direct road's inputs.
  ASSERT_EQ(calls_.size(), 1u);
  const auto& call = calls_[0];
  EXPECT_TRUE(call.checkpoint_on_disk);
  // A preview stores its reading in the checkpoint and a full conversion in the OCR response file.
  // Each kind of run writes just its own file, and the whole-document test below checks the
  // opposite pair.
  EXPECT_FALSE(call.ocr_response_on_disk);
  EXPECT_EQ(call.uploaded_pdf, retained);
  EXPECT_EQ(call.signed_url, mistral_.signed_url());
  EXPECT_EQ(call.api_key, "sk-test");
  EXPECT_FALSE(call.managed_job);
  EXPECT_EQ(call.ocr.pages.size(), 3u);
  // The record keeps the user's view: the original file and source pages 2 to 4, although the
  // upload was a renumbered copy. The whole struct is compared, so a field that is wrongly filled
  // fails here.
  const PendingConversion expected{.is_sample = true,
                                   .conversion_id = history_id_,
                                   .temp_path = session_dir(),
                                   .markdown_content = "",
                                   .ebook_title = "A Book",
                                   .ebook_author = "Ann Author",
                                   .source_pdf_path = source_.string(),
                                   .start_page = 2,
                                   .end_page = 4,
                                   .credit_job_id = std::nullopt};
  EXPECT_EQ(call.pending, expected);

  const auto checkpoint = infrastructure::parse_json_strict(
      testing::read_text_file(session_dir() / preview::kCheckpointFileName));
  ASSERT_TRUE(checkpoint) << checkpoint.error();
  EXPECT_EQ((*checkpoint)["history_id"], history_id_);
  EXPECT_EQ((*checkpoint)["render_formulas"], true);
  // The stored record and the raw reading are parsed back and compared with what the pipeline got,
  // which shows that a preview can be taken up again from the checkpoint without loss.
  EXPECT_EQ(pending_conversion_from_json((*checkpoint)["pending"]).value(), expected);
  EXPECT_EQ(ocr::mistral_ocr::read_mistral_ocr_response((*checkpoint)["raw_ocr"].dump()).value(),
            call.ocr);

  // The uploaded file was deleted before step 1 answered, and only once.
  EXPECT_EQ(mistral_.count(testing::kDeleteRoute), 1u);
  drain_background();
  EXPECT_EQ(mistral_.count(testing::kDeleteRoute), 1u);
  EXPECT_EQ(mistral_.requests(testing::kDeleteRoute)[0].target, "/v1/files/file-7f3a");
  // The direct road must not reserve a job, so the job server hears nothing.
  EXPECT_TRUE(jobs_.requests().empty());
}

TEST_F(ConversionStep1Test, DirectConversionOfTheWholeDocumentUploadsTheUsersFile) {
  // Set before run(), because the debug copy checked at the end is written only with this switch
  // on.
  config_.debug.keep_temp_files = true;
  // Pages 1 to 6 are the whole document, so no page copy is needed: the source goes up under its
  // own name, byte for byte, and the folder gets no selected-pages.pdf.
  const auto result = run(request(1, 6, "sk-test", false));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(infrastructure::is_uuid(result->conversion_id));
  // Lowering an id that is already in lower case changes nothing, so this pins the spelling of the
  // generated id, which also names the folder.
  EXPECT_EQ(result->conversion_id, infrastructure::ascii_lower(result->conversion_id));

  ASSERT_EQ(calls_.size(), 1u);
  const auto& call = calls_[0];
  EXPECT_FALSE(call.pending.is_sample);
  EXPECT_EQ(call.uploaded_pdf, source_);
  EXPECT_TRUE(call.ocr_response_on_disk);
  EXPECT_FALSE(call.checkpoint_on_disk);
  // The working folder of a full conversion sits in the same parent folder as the preview
  // sessions.
  EXPECT_EQ(call.pending.temp_path, preview::preview_sessions_dir() / result->conversion_id);
  EXPECT_FALSE(fs::exists(call.pending.temp_path / "selected-pages.pdf"));

  const auto stored = ocr::mistral_ocr::read_mistral_ocr_response(
      testing::read_text_file(call.pending.temp_path / kOcrResponseFileName));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, call.ocr);
  EXPECT_EQ(stored->pages.size(), 6u);

  const auto uploads = mistral_.requests(testing::kUploadRoute);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].files.find("file")->second.filename, "book.pdf");
  EXPECT_EQ(uploads[0].files.find("file")->second.content, testing::read_text_file(source_));

  // The debug copy of the reading.
  const fs::path debug = home_.product_dir() / "debug" / "mistral_ocr";
  ASSERT_TRUE(fs::is_directory(debug));
  std::size_t copies = 0;
  // Only the ending of the file name is fixed here, so the copies are counted by suffix instead of
  // being looked up by name.
  for (const auto& entry : fs::directory_iterator(debug)) {
    copies += entry.path().filename().string().ends_with("_response.json") ? 1 : 0;
  }
  EXPECT_EQ(copies, 1u);
}

TEST_F(ConversionStep1Test, ManagedPreviewReservesUploadsAndReadsTheJob) {
  const auto result = run(request(2, 4, "   ", true));  // a blank key takes the managed road
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->credit_job_id, "job-42");
  // The controller must know the job id while step 1 is under way; a cancel command that comes
  // from outside has no other source for it in its arguments.
  EXPECT_EQ(controller_->job_id(), "job-42");
  EXPECT_EQ(events(), kBothStages);
  EXPECT_TRUE(mistral_.requests().empty());

  // The retained copy is the yardstick: the reserved size and the bytes of the PUT must both match
  // it, not the larger source file.
  const std::string retained = testing::read_text_file(session_dir() / "selected-pages.pdf");
  const std::string device_id = infrastructure::get_device_fingerprint().value();
  const auto requests = jobs_.requests();
  ASSERT_EQ(requests.size(), 3u);  // completing the job is the caller's business
  EXPECT_EQ(requests[0].target, "/api/jobs");
  // The job is reserved for what is really sent: pages 2 to 4 make a page count of 3, and the size
  // is that of the cut copy. Both are known only after the copy has been made, so cutting comes
  // before reserving.
  EXPECT_EQ(requests[0].body, R"({"content_type":"application/pdf","device_id":")" + device_id +
                                  R"(","file_size":)" + std::to_string(retained.size()) +
                                  R"(,"page_count":3})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, retained);
  testing::write_text_file(dir_ / "sent.pdf", requests[1].body);
  EXPECT_EQ(testing::qpdf_page_widths(dir_ / "sent.pdf"), page_widths({2, 3, 4}));
  EXPECT_EQ(requests[2].target, "/api/jobs/job-42/ocr");
  // The managed road uses the same zero-based numbering within the copy as the direct one.
  EXPECT_EQ(requests[2].body, R"({"device_id":")" + device_id + R"(","pages":[0,1,2]})");

  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].checkpoint_on_disk);
  EXPECT_EQ(calls_[0].pending.credit_job_id, "job-42");
  EXPECT_FALSE(calls_[0].signed_url);
  EXPECT_FALSE(calls_[0].api_key);
  EXPECT_EQ(calls_[0].managed_job, "job-42");
  const auto checkpoint = infrastructure::parse_json_strict(
      testing::read_text_file(session_dir() / preview::kCheckpointFileName));
  ASSERT_TRUE(checkpoint);
  // The job id is stored with the checkpoint, so it is still known when only the files of the
  // session are left.
  EXPECT_EQ((*checkpoint)["pending"]["credit_job_id"], "job-42");
}

TEST_F(ConversionStep1Test, CancellingDuringTheOcrRequestDeletesTheUploadedFile) {
  // The route is held before the run starts; later, the request could slip through before the
  // cancel.
  mistral_.hold(testing::kOcrRoute);
  auto pending = start(request(2, 4, "sk-test", true));
  // Once the OCR request has arrived, the upload is complete and there is a remote file to clean
  // up, which is what sets this case apart from the next one.
  ASSERT_TRUE(mistral_.wait_for_arrival(testing::kOcrRoute));
  ASSERT_TRUE(controller_->cancel());
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::processing("Conversion canceled"));
  EXPECT_EQ(events(), kBothStages);
  EXPECT_TRUE(calls_.empty());
  // No reading came back, so there must be no checkpoint that a later look could take for a
  // finished preview.
  EXPECT_FALSE(fs::exists(session_dir() / preview::kCheckpointFileName));
  mistral_.release();
  // The deletion may still be running in the background when step 1 answers, so the count is final
  // only after the pool has been drained.
  drain_background();
  EXPECT_EQ(mistral_.count(testing::kDeleteRoute), 1u);
}

TEST_F(ConversionStep1Test, CancellingDuringTheUploadDeletesNothing) {
  mistral_.hold(testing::kUploadRoute);
  auto pending = start(request(2, 4, "sk-test", true));
  ASSERT_TRUE(mistral_.wait_for_arrival(testing::kUploadRoute));
  ASSERT_TRUE(controller_->cancel());
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::processing("Conversion canceled"));
  // The reading stage is announced only after the upload, so the canceled run stops at the first
  // event.
  EXPECT_EQ(events(), std::vector<std::string>{R"(pdf_conversion_stage="uploading")"});
  mistral_.release();
  drain_background();
  EXPECT_EQ(mistral_.count(testing::kSignedUrlRoute), 0u);
  // The upload's answer was held back until step 1 had ended, so no file id was known and there
  // was nothing to delete. Draining first makes this zero meaningful.
  EXPECT_EQ(mistral_.count(testing::kDeleteRoute), 0u);
}

TEST_F(ConversionStep1Test, TheCancelCommandDuringTheManagedUploadReleasesTheJob) {
  // Holding the storage upload stops the run at the point where a job is reserved but not yet
  // read.
  jobs_.hold(testing::kStorageRoute);
  auto pending = start(request(1, 6, std::nullopt, false));
  ASSERT_TRUE(jobs_.wait_for_arrival(testing::kStorageRoute));
  // Uses the full command instead of controller_->cancel(), as it must stop the local run and also
  // tell the job server, for which it needs config_.
  const auto answer = app::cancel_pdf_conversion(*controller_, config_);
  ASSERT_TRUE(answer) << answer.error();
  const auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::processing("Conversion canceled"));
  jobs_.release();
  // The job is released exactly once, even though both the command and the stopped run know about
  // it.
  EXPECT_EQ(jobs_.count(testing::kJobCancelRoute), 1u);
  EXPECT_EQ(jobs_.count(testing::kJobOcrRoute), 0u);
  EXPECT_EQ(events(), std::vector<std::string>{R"(pdf_conversion_stage="uploading")"});
  EXPECT_EQ(controller_->job_id(), "job-42");
}

TEST_F(ConversionStep1Test, APipelineFailureStillDeletesTheUploadedFileFirst) {
  pipeline_error_ = AppError::processing("Local image reconstruction failed: broken");
  const auto result = run(request(1, 2, "sk-test", false));
  ASSERT_FALSE(result);
  // The pipeline's error comes back unchanged; the cleanup on the way out must not replace it.
  EXPECT_EQ(result.error(), *pipeline_error_);
  // Counted before the pool is drained, so the deletion must have finished by the time step 1
  // returned. The count after draining shows that no second one was queued.
  EXPECT_EQ(mistral_.count(testing::kDeleteRoute), 1u);
  drain_background();
  EXPECT_EQ(mistral_.count(testing::kDeleteRoute), 1u);
}

TEST_F(ConversionStep1Test, AReadingThatCannotBeStoredEndsStepOneBeforeThePipeline) {
  // A folder under the checkpoint's own name makes it impossible to write the file there, while
  // the session folder around it stays usable.
  fs::create_directories(session_dir() / preview::kCheckpointFileName);
  const auto result = run(request(2, 4, "sk-test", true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AppErrorKind::FileOperation);
  EXPECT_TRUE(result.error().detail().starts_with("Failed to persist preview data: "))
      << result.error().detail();
  // The pipeline must not start on a reading that is not on disk, or a later failure would lose
  // it.
  EXPECT_TRUE(calls_.empty());
  drain_background();
  EXPECT_EQ(mistral_.count(testing::kDeleteRoute), 1u);  // by the dropped guard
}

// A FIFO used to hold step 1 (and the one-conversion guard) until something wrote to it, where
// no cancel could reach it.
TEST_F(ConversionStep1Test, APdfPathThatIsNoRegularFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pdf").c_str(), 0600), 0);
  // The temporary folder itself is the third case: it exists, yet it is no regular file and so
  // gets the same answer as an absent path.
  for (const fs::path& path : {dir_ / "pipe.pdf", fs::path("/dev/zero"), dir_.path()}) {
    const auto answer = testing::run_in_bounded_child(
        [&] {
          // The request is built and changed inside the child, whose memory is its own, so the
          // recorded state of the parent is not touched.
          auto req = request(1, 2, "sk-test", true);
          req.pdf_path = path;
          const auto result = run(req);
          return result ? std::string("succeeded") : result.error().display();
        },
        10);
    ASSERT_TRUE(answer) << path << " did not answer";
    EXPECT_EQ(*answer, "File operation error: PDF file not found: " + path.string());
  }
  // Parent and child share the file system, so this would also reveal a session folder made in the
  // child.
  EXPECT_FALSE(fs::exists(preview::preview_sessions_dir()));
}

TEST_F(ConversionStep1Test, ACancelDuringTheLocalPreparationEndsStepOneBeforeTheUpload) {
  // The cancel comes before the run, so the token is already stopped when step 1 gets it. This
  // stands for a cancel at any moment of the local work without depending on timing.
  ASSERT_TRUE(controller_->cancel());
  const auto result = run(request(2, 4, "sk-test", true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::processing("Conversion canceled"));
  // Not even the uploading stage is announced, so the stop is checked before that event is sent.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(mistral_.requests().empty());
}

TEST_F(ConversionStep1Test, BadRequestsTouchNoFile) {
  struct Case {
    std::uint32_t start;
    std::uint32_t end;
    fs::path path;
    AppError error;
  };
  // The order of the checks shows in the rows: 2 to 0 is also a reversed range, but the rule that
  // pages start at 1 answers first. The range 2 to 7 can be refused only after the six-page source
  // has been opened, and even then no folder may exist yet.
  const Case cases[] = {
      {0, 3, source_, AppError::bad_request("Page numbers must start at 1.")},
      {2, 0, source_, AppError::bad_request("Page numbers must start at 1.")},
      {5, 3, source_, AppError::bad_request("Start page (5) cannot be greater than end page (3).")},
      {1, 2, dir_ / "missing.pdf",
       AppError::file_operation("PDF file not found: " + (dir_ / "missing.pdf").string())},
      {2, 7, source_, AppError::bad_request("PDF page range is outside the source document")},
  };
  for (const auto& c : cases) {
    auto req = request(c.start, c.end, "sk-test", true);
    req.pdf_path = c.path;
    const auto result = run(req);
    ASSERT_FALSE(result) << c.error.detail();
    EXPECT_EQ(result.error(), c.error);
  }
  // Checked once after the loop, so it covers all the rows together.
  EXPECT_FALSE(fs::exists(preview::preview_sessions_dir()));
  EXPECT_TRUE(mistral_.requests().empty());
  EXPECT_TRUE(events().empty());
}

TEST(OcrRoadTest, ATrimmedNonEmptyKeyChoosesTheDirectRoadElseTheManagedOne) {
  EXPECT_TRUE(ocr::OcrRoad::for_stored_key(std::nullopt).managed());
  // U+3000 is the ideographic space. Trimming follows Unicode white space and not just ASCII,
  // otherwise this key would count as present and choose the direct road.
  EXPECT_TRUE(ocr::OcrRoad::for_stored_key(" \t\n\u3000").managed());
  // U+00A0 is the no-break space, which easily comes along when a key is pasted.
  const ocr::OcrRoad direct = ocr::OcrRoad::for_stored_key("\u00A0 sk-1 \n");
  ASSERT_NE(direct.direct(), nullptr);
  EXPECT_EQ(direct.direct()->key.value(), "sk-1");
  EXPECT_EQ(direct.managed(), nullptr);
}

}  // namespace
}  // namespace tessarine::pdf
