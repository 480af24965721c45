// The direct conversion command end to end, with conversion step 1 stood in for: the EPUB in
// the output folder, history and library rows, job completion on the managed road, and the
// error reports of failures to a fake maker API on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "epub_test_support.hpp"
#include "infrastructure/device_id.hpp"
#include "infrastructure/paths.hpp"
#include "infrastructure/text/sha256.hpp"
#include "infrastructure/text/uuid.hpp"
#include "main/convert_pdf_command.hpp"
#include "pdf/preview/store_files.hpp"
#include "pdf/steps/direct_conversion.hpp"
#include "services/cloudflare_r2.hpp"
#include "services/pdf_error_log.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_server.hpp"
#include "support/formula_test_support.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::chapter_text;
using infrastructure::AppError;
using infrastructure::sha256_hex;
using testing::read_text_file;

// What the post-OCR pipeline leaves for a two-page range: page-top chapter headings, a running
// text with an inline formula and a footnote-free body, a rebuilt picture, a numbered display
// formula and a subheading that is not listed.
std::string step1_markdown() {
  // fmt turns the doubled braces into single ones, so a heading reaches the book builder with
  // {.chapter-marker epub-type="chapter"} after it. The inline marker is formatted on its own and
  // passed in as an argument. Each marker carries the SHA-256 of its LaTeX text, so x_i and E=mc^2
  // here must stay the same strings that FakeStep1 returns as formulas.
  return fmt::format(
      "<!--TESSARINE_PAGE:1-->\n# Introduction {{.chapter-marker epub-type=\"chapter\"}}\n\n"
      "Energy of a particle {} matters.\n\n![](images/page-0001-img-0000.png)\n\n"
      "<!--TESSARINE_PAGE:2-->\n# Results {{.chapter-marker epub-type=\"chapter\"}}\n\n"
      "The law:\n\n__FORMULA_BLOCK_{}__\n\n(1)\n\n## Details {{.unlisted}}\n\nMore text.\n",
      fmt::format("__FORMULA_INLINE_{}__", sha256_hex("x_i")), sha256_hex("E=mc^2"));
}

// Stands in for conversion step 1: it builds the working directory the way step 1 and the
// post-OCR pipeline leave it and stores the pending conversion.
struct FakeStep1 {
  // The same controller the command is given. A job set on it here is therefore the one the
  // command finds when it comes to close the job.
  std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller;
  std::optional<std::string> managed_job;  // set: the managed road reserves this job
  // When set, it is answered after the job has been reserved but before anything is stored, so no
  // working directory or pending conversion exists.
  std::optional<AppError> failure;
  // Grows on each call, failed ones included, so an empty list proves that the command never
  // reached step 1.
  std::vector<pdf::Step1Request> requests;
  // Belongs to the latest successful call; an earlier path is overwritten.
  fs::path working_dir;

  infrastructure::Result<pdf::ExtractFormulasResponse> operator()(const pdf::Step1Request& request,
                                                                  std::stop_token) {
    // Recorded ahead of the early return, so that a failing call is seen too.
    requests.push_back(request);
    // The job is reserved before the failure is answered. A failing step 1 thus leaves an open job
    // behind, which the command has to close as failed.
    if (managed_job) {
      controller->set_job(*managed_job);
    }
    if (failure) {
      return std::unexpected(*failure);
    }
    // A new id per call keeps the working directories of repeated conversions in one test apart.
    const std::string id = infrastructure::new_uuid_v4();
    working_dir = pdf::preview::preview_sessions_dir() / id;
    fs::create_directories(working_dir / "images");
    // The name has to match the image link in step1_markdown(), since the tests look for this
    // picture inside the finished book.
    testing::write_text_file(working_dir / "images" / "page-0001-img-0000.png",
                             testing::formula_png(40, 30));
    // The conversion is stored under the same id that the response carries, which ties the two
    // together. Title, author and page range are copied from the request, so what the book shows
    // is what the command passed on.
    pdf::pending_conversions().insert(pdf::PendingConversion{
        .is_sample = true,
        .conversion_id = id,
        .temp_path = working_dir,
        .markdown_content = step1_markdown(),
        .ebook_title = request.title,
        .ebook_author = request.author,
        .source_pdf_path = request.pdf_path.string(),
        .start_page = request.start_page,
        .end_page = request.end_page,
        .credit_job_id = managed_job,
    });
    // The flag tells a display formula (true) from an inline one (false), in line with the
    // __FORMULA_BLOCK_ and __FORMULA_INLINE_ markers in the Markdown.
    return pdf::ExtractFormulasResponse{
        id, step1_markdown(), {{"x_i", false}, {"E=mc^2", true}}, managed_job};
  }
};

// Wires the command to a real database, real settings and the real job and error-log clients,
// which talk to the fake server. Step 1, the formula renderer, the event sink and the file
// revealer are replaced by recorders that the tests read afterwards.
class ConvertCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parentheses in the route pattern capture the job id as matches[1]. The id has at least
    // one character, so a default-constructed refused_job_ refuses no job.
    maker_.server().Post(R"(/api/jobs/([^/]+)/complete)", [this](const httplib::Request& request,
                                                                 httplib::Response& response) {
      if (request.matches[1] == refused_job_) {
        response.status = 409;
        response.set_content(R"({"success":false,"error":"job already closed"})",
                             "application/json");
        return;
      }
      response.set_content(R"({"success":true})", "application/json");
    });
    maker_.server().Post(
        "/api/pdf/error-log",
        [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    // The root is given with a trailing slash, yet the tests expect paths such as
    // /api/jobs/job-7/complete, with no doubled slash.
    config_.auth.landing_root = maker_.base_url() + "/";
    infrastructure::UserSettings settings;
    // The fixture names this folder but does not create it. That leaves a test free to put a plain
    // file in its place and make the build fail.
    settings.output_directory = (dir_ / "books").string();
    settings_ =
        std::make_shared<infrastructure::UserSettingsState>(dir_ / "settings.json", settings);
    controller_ = infrastructure::concurrency::ConcurrencyController::create();
    step1_ = std::make_shared<FakeStep1>();
    step1_->controller = controller_;
  }

  // The callbacks capture this, so the returned services must not outlive the fixture. A test may
  // call it several times: each result works on the same controller, database, settings and
  // recorders.
  ConvertPdfServices services() {
    ConvertPdfServices services;
    services.controller = controller_;
    services.database = database_.shared();
    services.settings = settings_;
    // The lambda calls through the shared pointer. A copied FakeStep1 would record its requests
    // and working directory in the copy, where the tests could not see them.
    services.extract_step1 = [step1 = step1_](const pdf::Step1Request& request,
                                              std::stop_token token) {
      return (*step1)(request, token);
    };
    // The real completion call, aimed at the fake server through config_, so the tests can check
    // the HTTP request itself.
    services.complete_job = [this](std::string_view job, bool succeeded) {
      return services::cloudflare_r2::complete_job(job, succeeded, config_);
    };
    services.render_formulas = renderer_.renderer();
    services.emit = [this](std::string_view event, const nlohmann::json& payload) {
      std::lock_guard lock(mutex_);
      // The payload is dumped as JSON, so a string keeps its quotes: the stage building is
      // recorded as pdf_conversion_stage "building".
      events_.push_back(fmt::format("{} {}", event, payload.dump()));
    };
    // Each report is noted locally first and then given to the real reporter. The local note can
    // be checked as soon as the command returns, while the HTTP request may arrive later, which is
    // why wait_for_reports() exists.
    services.report_error = [this](std::string_view stage, std::string_view kind,
                                   std::optional<std::uint32_t> pages) {
      {
        std::lock_guard lock(mutex_);
        // A missing page count is written as 0. A failed extraction of pages 2 to 3 gives
        // extract/api/2.
        reports_.push_back(fmt::format("{}/{}/{}", stage, kind, pages ? *pages : 0));
      }
      services::pdf_error_log::report_pdf_error(stage, kind, pages, config_);
    };
    services.reveal_file = [this](const infrastructure::UserSettings&, const fs::path& path) {
      revealed_.push_back(path);
    };
    return services;
  }

  PdfRequest request(bool render) {
    PdfRequest made;
    made.pdf_path = (dir_ / "book.pdf").string();
    made.ebook_title = "Field Notes: Vol 1";
    made.ebook_author = "Ann Author";
    made.start_page = 2;
    made.end_page = 3;
    made.render_formulas = render;
    return made;
  }

  // Job completions and error reports reach the same server, so the path prefix separates them.
  std::vector<testing::RecordedRequest> maker_requests(std::string_view path_prefix) {
    std::vector<testing::RecordedRequest> found;
    for (auto& recorded : maker_.requests()) {
      if (recorded.path.starts_with(path_prefix)) {
        found.push_back(recorded);
      }
    }
    return found;
  }

  // Polls for at most 6000 times 5 ms, about 30 seconds, and returns early once enough reports are
  // in. Running out of time is not a failure here; the caller's check of the count has to catch
  // it.
  void wait_for_reports(std::size_t count) {
    for (int i = 0; i < 6000 && maker_requests("/api/pdf/error-log").size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The query has no WHERE clause, so it suits tests with a single history row. A NULL column
  // reads as the text <null>, which lets it be compared like any other value.
  std::string history_value(const std::string& column) {
    return database_.scalar_text("SELECT " + column + " FROM conversion_history")
        .value_or("<null>");
  }

  // Members are destroyed in reverse order, so the directory outlives the settings and the other
  // objects declared after it.
  testing::TempDir dir_;
  testing::DatabaseFixture database_;
  testing::FakeServer maker_;
  infrastructure::config::AppConfig config_;
  std::shared_ptr<infrastructure::UserSettingsState> settings_;
  std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller_;
  std::shared_ptr<FakeStep1> step1_;
  testing::FakeFormulaRenderer renderer_;
  // Guards events_ and reports_ while the callbacks write to them.
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<fs::path> revealed_;
  std::vector<std::string> reports_;  // reports handed off, in order
  std::string refused_job_;           // the maker API refuses to complete this job
};

std::vector<std::string> entry_names(const fs::path& book) {
  std::vector<std::string> names;
  for (const auto& entry : converter::epub_testing::read_zip_entries(book)) {
    names.push_back(entry.name);
  }
  return names;
}

// The search resumes one character after each hit, so overlapping matches count too: aa occurs
// three times in aaaa.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Runs the same conversion twice, first leaving formulas as LaTeX and then rendering them as
// images, and compares what the two modes leave in content.md, in the book and among the events.
TEST_F(ConvertCommandTest, BuildsTheBookWithLatexOrRenderedFormulasAndRecordsIt) {
  std::vector<fs::path> books;
  for (bool render : {false, true}) {
    SCOPED_TRACE(render ? "rendering on" : "rendering off");
    if (render) {
      // The second round writes to another folder, so its book keeps the plain name instead of
      // getting a number, and both books remain for the final check.
      settings_->modify([&](infrastructure::UserSettings& s) {
        s.output_directory = (dir_ / "rendered").string();
      });
      // history_value() and the library queries expect one row each, so the rows of the first
      // round must go. Library rows hold a history id and are deleted before the rows they name.
      database_.exec("DELETE FROM ebooks_library; DELETE FROM conversion_history;");
    }
    auto answer = convert_pdf_to_epub(request(render), services());
    ASSERT_TRUE(answer) << answer.error();

    const fs::path out_dir = dir_ / (render ? "rendered" : "books");
    // The colon of the title has become an underscore.
    const fs::path book = out_dir / "Field Notes_ Vol 1.epub";
    // Comparing the dumps of ordered JSON checks the order of the keys as well as their values.
    EXPECT_EQ(answer->dump(), nlohmann::ordered_json({{"success", true},
                                                      {"message", "PDF converted successfully"},
                                                      {"file_path", book.string()},
                                                      {"filename", "Field Notes_ Vol 1.epub"}})
                                  .dump());
    ASSERT_TRUE(fs::exists(book));
    books.push_back(book);

    // Step 1 got the range, author and the managed road (no key stored), no preview part.
    const auto& step1_request = step1_->requests.back();
    EXPECT_EQ(step1_request.start_page, 2u);
    EXPECT_EQ(step1_request.end_page, 3u);
    EXPECT_EQ(step1_request.author, "Ann Author");
    EXPECT_FALSE(step1_request.road.direct());
    EXPECT_FALSE(step1_request.preview);

    // The working directory holds content.md beside the images.
    const std::string content = read_text_file(step1_->working_dir / "content.md");
    // No marker may survive in either mode: each one turns into LaTeX or into an image reference.
    EXPECT_EQ(content.find("__FORMULA_"), std::string::npos);

    const auto names = entry_names(book);
    const std::string ncx = *converter::epub_testing::read_zip_entry(book, "OEBPS/toc.ncx");
    // Closing tags start with </ and are not matched, so each entry counts once: the title page,
    // Introduction and Results make 3.
    EXPECT_EQ(count_of(ncx, "<navPoint"), 3u) << "title page and one entry per page-top heading\n"
                                              << ncx;
    EXPECT_NE(ncx.find("<text>Introduction</text>"), std::string::npos);
    EXPECT_NE(ncx.find("<text>Results</text>"), std::string::npos);
    // The heading marked .unlisted stays out of the table of contents.
    EXPECT_EQ(ncx.find("Details"), std::string::npos);
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return name.find("page-0001-img-0000") != std::string::npos;
    })) << "the picture is packaged";

    const std::string chapters = chapter_text(book);
    // An image file is named after the hash of its LaTeX, the same value that the marker carried.
    const std::string formula_file = fmt::format("formula_{}.png", sha256_hex("E=mc^2"));
    const bool has_formula_png = std::any_of(
        names.begin(), names.end(),
        [&](const std::string& name) { return name.find(formula_file) != std::string::npos; });
    if (render) {
      EXPECT_TRUE(has_formula_png);
      EXPECT_NE(chapters.find("math-display"), std::string::npos);
      EXPECT_NE(chapters.find("math-inline"), std::string::npos);
      EXPECT_EQ(chapters.find("E=mc^2"), std::string::npos);
      EXPECT_EQ(content.find("(1)"), std::string::npos) << "the number went with the image";
      EXPECT_TRUE(fs::exists(step1_->working_dir / "formulas.json"));
      EXPECT_EQ(events_, std::vector<std::string>{}) << "no building stage while rendering";
    } else {
      EXPECT_FALSE(has_formula_png);
      EXPECT_NE(chapters.find("E=mc^2"), std::string::npos);
      EXPECT_NE(chapters.find("x_i"), std::string::npos);
      // Without rendering, the equation number stays behind as a paragraph of its own after the
      // display formula.
      EXPECT_NE(content.find("$$E=mc^2$$\n\n(1)"), std::string::npos);
      EXPECT_EQ(events_, std::vector<std::string>{"pdf_conversion_stage \"building\""});
      EXPECT_TRUE(renderer_.batches().empty());
    }
    // Otherwise the building event of the first round would break the check for no events in the
    // second.
    events_.clear();

    EXPECT_EQ(history_value("status"), "success");
    EXPECT_EQ(history_value("file_path"), book.string());
    EXPECT_EQ(history_value("filename"), "Field Notes_ Vol 1.epub");
    EXPECT_EQ(history_value("error_message"), "<null>");
    EXPECT_EQ(database_.scalar_text("SELECT file_path FROM ebooks_library"), book.string());
    // The library row has to point at the history row of this very conversion.
    EXPECT_EQ(database_.scalar_text("SELECT conversion_history_id FROM ebooks_library"),
              database_.scalar_text("SELECT id FROM conversion_history"));
    // The list grows over both rounds, so only its last entry belongs to this one.
    EXPECT_EQ(revealed_.back(), book);
    EXPECT_TRUE(maker_.requests().empty()) << "no job, no report";
    EXPECT_TRUE(reports_.empty());
  }
  // begin() refuses while a conversion is running, so getting a value here shows that neither
  // round left the controller busy.
  EXPECT_EQ(controller_->begin().has_value(), true) << "the guard was released";

  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

// Each character of the Chinese titles takes three bytes in UTF-8, so a limit counted in bytes can
// fall inside a character, which a limit of 250 ASCII letters cannot show.
TEST_F(ConvertCommandTest, LongTitlesGiveAFileNameTheFileSystemTakes) {
  auto repeated = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
      out += text;
    }
    return out;
  };
  struct Case {
    std::string title;
    std::string filename;  // the name cut to 250 bytes at a character boundary, ".epub" after
  };
  // 84 characters are 252 bytes; 83 make 249, and one more would pass 250. For the second title
  // the suffix " (2)" needs 4 bytes, which leaves 246, exactly 82 characters. In the last case
  // byte 250 is the space before "and", and it is dropped from the end. With .epub added, a name
  // has at most 255 bytes, the usual limit on Linux. The order matters, as the second case needs
  // the book of the first.
  const Case cases[] = {
      {repeated("书", 84), repeated("书", 83) + ".epub"},
      // The same cut name, which the book before holds: numbered, and cut again to fit.
      {repeated("书", 200), repeated("书", 82) + " (2).epub"},
      {std::string(300, 'a'), std::string(250, 'a') + ".epub"},
      {std::string(249, 'a') + " and more", std::string(249, 'a') + ".epub"},
  };
  std::vector<fs::path> books;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    PdfRequest made = request(false);
    made.ebook_title = c.title;
    auto answer = convert_pdf_to_epub(made, services());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["filename"], c.filename);
    const fs::path book = dir_ / "books" / c.filename;
    EXPECT_TRUE(fs::exists(book));
    books.push_back(book);
  }
  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

TEST_F(ConvertCommandTest, TheManagedRoadCompletesItsJob) {
  step1_->managed_job = "job-7";
  auto answer = convert_pdf_to_epub(request(false), services());
  ASSERT_TRUE(answer) << answer.error();
  // Exactly one request: closing the job twice would fail here.
  const auto completions = maker_requests("/api/jobs/");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].path, "/api/jobs/job-7/complete");
  const auto body = nlohmann::json::parse(completions[0].body);
  EXPECT_EQ(body["status"], "completed");
  EXPECT_EQ(body["succeeded"], true);
  EXPECT_EQ(history_value("status"), "success");
}

// The server answers 409 after the book has been built. The command must then report an error,
// mark the history row failed and add no library row, although the file already exists.
TEST_F(ConvertCommandTest, AFailedJobCompletionFailsTheCommandAndMarksTheRow) {
  step1_->managed_job = "job-8";
  refused_job_ = "job-8";
  auto answer = convert_pdf_to_epub(request(false), services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Failed to complete PDF job and cleanup source: API Error: job already closed");
  EXPECT_EQ(history_value("status"), "failed");
  EXPECT_EQ(history_value("error_message"), answer.error());
  EXPECT_EQ(database_.scalar_int("SELECT COUNT(*) FROM ebooks_library"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "books" / "Field Notes_ Vol 1.epub")) << "the book stays";
}

// Step 1 fails after reserving its job, so the command has four duties left: answer the error,
// mark the row, close the job as failed and send one report.
TEST_F(ConvertCommandTest, AFailedStep1IsAnsweredMarkedReportedAndItsJobClosed) {
  step1_->managed_job = "job-9";
  step1_->failure = AppError::api("Managed OCR failed with status 500 Internal Server Error: boom");
  auto answer = convert_pdf_to_epub(request(false), services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "API Error: Managed OCR failed with status 500 Internal Server Error: boom");
  EXPECT_EQ(history_value("status"), "failed");
  EXPECT_EQ(history_value("error_message"), answer.error());

  const auto completions = maker_requests("/api/jobs/");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].path, "/api/jobs/job-9/complete");
  EXPECT_EQ(nlohmann::json::parse(completions[0].body)["status"], "failed");

  // The range from 2 to 3 gives the page count 2.
  EXPECT_EQ(reports_, std::vector<std::string>{"extract/api/2"});
  wait_for_reports(1);
  const auto reports = maker_requests("/api/pdf/error-log");
  ASSERT_EQ(reports.size(), 1u);
  // The doubled braces are for fmt. The report carries a fixed sentence with stage and kind in
  // place of the real error text, so the server's answer, with its "boom", does not leave the
  // machine.
  EXPECT_EQ(reports[0].body,
            fmt::format(R"J({{"app_version":"1.0.0","device_id":"{}","error_kind":"api",)J"
                        R"J("error_message":"PDF conversion failed (extract/api)","os":"linux",)J"
                        R"J("pdf_pages":2,"stage":"extract"}})J",
                        *infrastructure::get_device_fingerprint()));
}

// A bad request is shown without a kind prefix, unlike the "API Error: " of the previous test. It
// is still recorded as a failed conversion, but it is no cause for an error report.
TEST_F(ConvertCommandTest, ABadRequestFromStep1IsAnsweredBareAndNotReported) {
  step1_->failure = AppError::bad_request("Page numbers must start at 1.");
  auto answer = convert_pdf_to_epub(request(false), services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Page numbers must start at 1.");
  EXPECT_EQ(history_value("status"), "failed");
  // No waiting is needed, as reports_ is filled before anything is sent.
  EXPECT_TRUE(reports_.empty());
}

// Step 1 succeeds here and the failure comes from the output folder, whose path is taken by a
// plain file.
TEST_F(ConvertCommandTest, AFailedBuildIsAnsweredWithItsPrefixReportedAndRecorded) {
  step1_->managed_job = "job-10";
  testing::write_text_file(dir_ / "books", "a file where the folder should be");
  auto answer = convert_pdf_to_epub(request(false), services());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Failed to convert PDF: ")) << answer.error();
  EXPECT_EQ(history_value("status"), "failed");
  // The prefix belongs to the answer alone; the history row keeps the bare error text.
  EXPECT_EQ(history_value("error_message"),
            answer.error().substr(std::string("Failed to convert PDF: ").size()));
  EXPECT_EQ(history_value("file_path"), "<null>");
  const auto completions = maker_requests("/api/jobs/");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(completions[0].body)["status"], "failed");
  ASSERT_EQ(reports_.size(), 1u);
  // Errors after step 1 are reported under the stage resume, not extract.
  EXPECT_TRUE(reports_[0].starts_with("resume/")) << reports_[0];
  wait_for_reports(1);
  EXPECT_EQ(maker_requests("/api/pdf/error-log").size(), 1u);
}

// Both refusals come before any work: no history row is written and step 1 is not called.
TEST_F(ConvertCommandTest, RefusalsBeforeTheHistoryRow) {
  auto reversed = request(false);
  // The end page stays 3, so the range runs backwards.
  reversed.start_page = 4;
  auto answer = convert_pdf_to_epub(reversed, services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "End page must be greater than or equal to start page");

  // The value is held until the test ends, which keeps the controller busy while the second
  // request comes in.
  auto running = controller_->begin();
  ASSERT_TRUE(running);
  answer = convert_pdf_to_epub(request(false), services());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "A PDF conversion is already running");

  EXPECT_EQ(database_.scalar_int("SELECT COUNT(*) FROM conversion_history"), 0);
  EXPECT_TRUE(step1_->requests.empty());
}

// With a key in the settings, step 1 is told to take the direct road and gets the key without its
// surrounding spaces. The first test covers the opposite case, where direct() gives null.
TEST_F(ConvertCommandTest, AStoredKeyTakesTheDirectRoad) {
  ASSERT_TRUE(settings_->save_mistral_api_key("  sk-test-key  "));
  auto answer = convert_pdf_to_epub(request(false), services());
  ASSERT_TRUE(answer) << answer.error();
  const ocr::DirectRoad* direct = step1_->requests.back().road.direct();
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->key.value(), "sk-test-key");
}

// Blanks are only looked at to decide whether the setting counts as empty. A path with other
// characters keeps its spaces, so " /books " is not trimmed.
TEST(EpubOutputDirectory, TheSettingUnlessBlankElseTheDownloadDirectory) {
  ASSERT_TRUE(infrastructure::download_dir());
  EXPECT_EQ(pdf::epub_output_directory(std::nullopt), *infrastructure::download_dir());
  EXPECT_EQ(pdf::epub_output_directory("  \t "), *infrastructure::download_dir());
  EXPECT_EQ(pdf::epub_output_directory(" /books "), fs::path(" /books ")) << "used as written";
}

}  // namespace
}  // namespace tessarine::app
