// Preparing, resuming and opening preview sessions with the real conversion step 1 and post-OCR
// pipeline, against fake Mistral and maker services on 127.0.0.1, over a generated PDF whose
// pages 1 to 3 are converted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "main/mistral_key_lookup.hpp"
#include "main/preview_preparation_commands.hpp"
#include "main/startup.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/history_sessions.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_list.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/store_files.hpp"
#include "pdf/steps/conversion_step1.hpp"
#include "pdf/steps/conversion_step2.hpp"
#include "support/child_process.hpp"
#include "support/conversion_world.hpp"
#include "support/log_capture.hpp"
#include "support/picture_pdf.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
namespace preview = pdf::preview;
using testing::FakeReply;
using testing::read_text_file;
using testing::write_text_file;

// Sent by request() and expected back unchanged in the answer's "title", so both sides of the
// comparison come from this constant.
constexpr const char* kTitle = "Wave Notes";
// Compared as a whole string when a raw checkpoint has lost its page copy, so a change to the
// wording in the command has to be made here too.
constexpr const char* kMissingPdf =
    "File operation error: The saved PDF needed for local recovery is missing. Your OCR "
    "checkpoint has been kept; contact support before converting again.";

// Four PDF pages; the first carries a picture.
std::vector<testing::PicturePage> pdf_pages() {
  // The fourth page lies outside the range that request() asks for and has no entry in kPageTexts.
  // It makes the PDF longer than the selection, so a conversion that ignored the range would not
  // pass unnoticed.
  std::vector<testing::PicturePage> pages(4);
  pages[0].pictures.push_back({.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  return pages;
}

// The OCR texts of the converted pages: chapter headings, an inline and a display formula.
const std::vector<std::string> kPageTexts = {
    "# Waves\n\nA wave $k x$ travels.\n\n{picture}",
    "# Energy\n\nIt reads\n\n$$\nE=\\hbar\\omega\n$$\n\nfor light.",
    "Closing words on $a+b$.",
};

// Plays the OCR service for both roads. A request that asks for embedded images gets the stock
// reply from the test support; any other gets the texts of kPageTexts for the page indexes it
// lists. Indexes count from 0, so PDF pages 1 to 3 arrive as 0 to 2; index 3 would find a PDF page
// but make kPageTexts.at() throw.
FakeReply ocr_reply(const httplib::Request& request) {
  const auto body = nlohmann::json::parse(request.body);
  // The default matters: a request that leaves the field out is answered with the text reading,
  // not with images.
  if (body.value("include_image_base64", false)) {
    return FakeReply{.status = 200, .body = testing::fake_ocr_reply_for(request.body)};
  }
  const auto pages = pdf_pages();
  ocr::mistral_ocr::MistralOcrResponse reading;
  for (std::uint32_t index : body["pages"].get<std::vector<std::uint32_t>>()) {
    auto page = testing::ocr_page_for(pages.at(index), index);
    std::string text = kPageTexts.at(index);
    // The 9 is the length of "{picture}". On page index 0 the slot gives way to the Markdown that
    // ocr_page_for generated, so the text refers to the picture in the form the support code uses.
    // The other two texts have no slot and replace the generated Markdown altogether.
    if (const auto slot = text.find("{picture}"); slot != std::string::npos) {
      text.replace(slot, 9, page.markdown);
    }
    page.markdown = text;
    reading.pages.push_back(std::move(page));
  }
  return FakeReply{.status = 200, .body = ocr::mistral_ocr::to_json(reading).dump()};
}

// Every page of a prepared session.
std::vector<preview::PreviewPage> book_pages(const std::string& session_id) {
  // Load failures are recorded with EXPECT and the loop goes on. A page that cannot be loaded
  // becomes an empty PreviewPage, so index i in the result still means page i; without a manifest
  // the result is empty, which callers catch by checking the size.
  std::vector<preview::PreviewPage> pages;
  auto manifest = preview::load_manifest(session_id);
  EXPECT_TRUE(manifest) << session_id;
  for (std::uint64_t i = 0; manifest && i < manifest->page_count; ++i) {
    auto page = preview::load_page_canonical(session_id, i);
    EXPECT_TRUE(page) << i;
    pages.push_back(page ? *page : preview::PreviewPage{});
  }
  return pages;
}

fs::path session_dir(const std::string& session_id) {
  return preview::preview_sessions_dir() / session_id;
}

// The conversion world with this file's PDF and OCR reading; each case of a table gets its own.
class World : public testing::ConversionWorld {
 public:
  // The same handler serves the maker's job route and the direct Mistral route, so the book has
  // the same texts whichever road a test takes. A test picks the direct road with use_key() and
  // gets the managed one without it.
  World() {
    testing::write_picture_pdf(pdf_path_, pdf_pages());
    maker_.on(testing::kJobOcrRoute, ocr_reply);
    mistral_.on(testing::kOcrRoute, ocr_reply);
  }

  // Reads the sabotage members at the moment of the call: setting or clearing after_step1_ or
  // step1_pipeline_fails_ later does not change services already handed out. The failing step 1 is
  // put in before the wrapper, so the wrapper goes round whichever runner is in place.
  PreviewPreparationServices services() {
    auto services = preview_services();
    if (step1_pipeline_fails_) {
      services.extract_step1 = step1_with_failing_pipeline();
    }
    if (after_step1_) {
      // The init captures copy the present runner before the assignment replaces it; capturing
      // `services` itself and calling its extract_step1 would make the wrapper call itself. The
      // hook is copied too, so clearing after_step1_ does not affect a run in progress.
      services.extract_step1 = [real = services.extract_step1, after = after_step1_](
                                   const pdf::Step1Request& request, std::stop_token cancel) {
        auto result = real(request, cancel);
        // The hook needs the conversion id to find the session folder, and that comes with a
        // successful result. When step 1 fails, the hook is skipped and the error passes through
        // as it is.
        if (result) {
          after(session_dir(result->conversion_id));
        }
        return result;
      };
    }
    return services;
  }

  // Page numbers here count from 1 and both ends belong to the range: 1 to 3 gives the three pages
  // that the tests expect as page_count.
  PdfRequest request(bool render) const {
    PdfRequest request;
    request.pdf_path = pdf_path_.string();
    request.ebook_title = kTitle;
    request.ebook_author = "R. Feyn";
    request.start_page = 1;
    request.end_page = 3;
    request.render_formulas = render;
    return request;
  }

  CommandResult prepare(bool render) { return prepare_pdf_preview(request(render), services()); }

  // Prepares and leaves the session as a crash at that point would: the steps after the
  // sabotage fail. Answers the session id.
  std::string interrupted(bool render, std::function<void(const fs::path&)> sabotage) {
    // The hook has to be set before prepare(), which builds its services from it, and cleared
    // afterwards so that a later resume through services() does not meet the same sabotage.
    after_step1_ = std::move(sabotage);
    auto answer = prepare(render);
    after_step1_ = nullptr;
    EXPECT_FALSE(answer) << "the preparation was meant to stop";
    // A failed command answers an error and no id, so the session is found through its history
    // row, whose id is also the name of the session folder.
    return newest_history_id();
  }

  // The real step 1 whose post-OCR pipeline fails once the raw checkpoint is written.
  Step1Runner step1_with_failing_pipeline() {
    // Everything up to the saved reading is done by extract_pdf_formulas_step1 itself; just the
    // callback that would process the saved reading is swapped for one that takes any arguments
    // and fails. The folder is therefore left with a raw checkpoint written by the production
    // code, not one made up by the test.
    pdf::Step1Context context{
        .config = *config_,
        .emit = {},
        .process_saved_ocr = [](auto&&...) -> infrastructure::Result<pdf::ExtractFormulasResponse> {
          return std::unexpected(infrastructure::AppError::internal("killed"));
        },
        .controller = controller_,
    };
    // `config` rides along because the context refers to its record.
    return [config = config_, context](const pdf::Step1Request& request, std::stop_token cancel) {
      return pdf::extract_pdf_formulas_step1(request, context, cancel);
    };
  }

  // The raw checkpoint and the page copy, as a crash right after the OCR reading leaves them.
  std::string killed_after_ocr(bool render) {
    // `this->` is needed because the new variable hides the member function of the same name, even
    // inside its own initializer. No process dies here: the command returns an error, and the
    // files it leaves stand for the crash. Replacing extract_step1 also drops any after_step1_
    // wrapper.
    auto services = this->services();
    services.extract_step1 = step1_with_failing_pipeline();
    EXPECT_FALSE(prepare_pdf_preview(request(render), services));
    return newest_history_id();
  }

  // Runs prepare_pdf_preview in a child process that stops at `point` (a stage event or a
  // step of the preparation) and runs `at_point` there; the child's process id.
  pid_t prepare_in_child(const std::string& point, const std::function<void()>& at_point) {
    // fork() copies the World, so what the child sets in its copy, such as on_stage_, leaves the
    // parent's unchanged. The child opens its own database connection because an SQLite connection
    // must not be carried across a fork. It leaves through _exit, which skips the destructors and
    // exit handlers it inherited, so it does not tear down fixtures that the parent still uses.
    const pid_t child = ::fork();
    if (child == 0) {
      auto database = storage::DatabaseManager::open_at(database_.db_path());
      if (!database) {
        ::_exit(2);
      }
      // One closure serves both hooks, so `point` may name a stage event such as "uploading" or a
      // preparation step such as "session written". If the point is not reached, the child runs to
      // the end and exits with 0; a database that does not open gives 2.
      const auto stop_at = [point, at_point](std::string_view reached) {
        if (reached == point) {
          at_point();
        }
      };
      on_stage_ = stop_at;
      auto services = this->services();
      services.database = *database;
      services.observe = stop_at;
      (void)prepare_pdf_preview(request(false), services);
      ::_exit(0);
    }
    return child;
  }

  // Runs prepare_pdf_preview in a child process that dies at `point`: a stage event or a step
  // of the preparation. Answers the session id (the newest history row).
  std::string killed_at(const std::string& point) {
    // SIGKILL cannot be caught, so no destructor or cleanup runs in the child and the disk stays
    // as a crash leaves it. The parent waits for the child before it reads the history.
    const pid_t child = prepare_in_child(point, [] { ::raise(SIGKILL); });
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tells a real kill from a child that exited by itself, which would mean that the point was
    // not reached or the database did not open.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point;
    return newest_history_id();
  }

  // The rowid settles the order when rows carry the same created_at, which can happen when a test
  // makes sessions in quick succession. With no rows the answer is an empty string.
  std::string newest_history_id() {
    return database_
        .scalar_text("SELECT id FROM conversion_history ORDER BY created_at DESC, rowid DESC")
        .value_or("");
  }
  std::string history_status(const std::string& id) {
    return database_
        .scalar_text(fmt::format("SELECT status FROM conversion_history WHERE id = '{}'", id))
        .value_or("<none>");
  }
  std::int64_t history_rows() {
    return *database_.scalar_int("SELECT COUNT(*) FROM conversion_history");
  }
  // Counts the requests that reached either fake service. Tests take the number before and after a
  // step and expect no difference where the work must be done from local files.
  std::size_t remote_requests() const {
    return mistral_.requests().size() + maker_.requests().size();
  }
  // Reads the status from each completion request the maker received, whatever the maker answered.
  // A report answered with status 500 is therefore still listed. On the direct road the list is
  // empty.
  std::vector<std::string> job_reports() const {
    std::vector<std::string> statuses;
    for (const auto& request : maker_.requests(testing::kJobCompleteRoute)) {
      statuses.push_back(nlohmann::json::parse(request.body)["status"]);
    }
    return statuses;
  }

  // Member initializers run before the constructor body, so the path is ready when the constructor
  // writes the PDF to it.
  fs::path pdf_path_ = dir_ / "waves.pdf";
  // Keeps the controller occupied for as long as the World lives. As a member of the derived class
  // it is destroyed before the members of ConversionWorld, so the guard is let go while the
  // World's controller still exists.
  std::optional<infrastructure::concurrency::ConversionGuard> held_;  // another conversion
  // Called with the session folder between a successful step 1 and the rest of the preparation;
  // empty means that step 1 is left unwrapped.
  std::function<void(const fs::path&)> after_step1_;
  bool step1_pipeline_fails_ = false;  // the post-OCR pipeline fails after the raw checkpoint
};

TEST(PreparePdfPreview, DirectRoadPreparesAnEditableSessionWithOrWithoutFormulaImages) {
  for (bool render : {false, true}) {
    SCOPED_TRACE(render ? "rendering on" : "rendering off");
    // A new World for each pass, because the checks below count requests, renderer batches and
    // stage events from zero.
    World world;
    world.use_key();
    auto answer = world.prepare(render);
    ASSERT_TRUE(answer) << answer.error();
    const std::string id = (*answer)["session_id"];
    EXPECT_EQ(id, world.newest_history_id()) << "the history row names the session";
    EXPECT_EQ((*answer)["history_id"], id);
    EXPECT_EQ((*answer)["title"], kTitle);
    EXPECT_EQ((*answer)["author"], "R. Feyn");
    EXPECT_EQ((*answer)["status"], "ready");
    EXPECT_EQ((*answer)["page_count"], 3);
    EXPECT_EQ((*answer)["first_source_page"], 1);
    // Three pages give two chapters, because the third text has no heading and so starts none.
    ASSERT_EQ((*answer)["chapters"].size(), 2u);
    EXPECT_EQ((*answer)["chapters"][0]["title"], "Waves");
    EXPECT_EQ((*answer)["chapters"][1]["title"], "Energy");
    EXPECT_EQ((*answer)["cover_default_directory"], (session_dir(id) / "images").string());
    EXPECT_EQ(world.history_status(id), "preview");

    const fs::path dir = session_dir(id);
    // The checkpoint and the page copy serve recovery alone, so a finished preparation must not
    // leave them: their presence is what marks a session as still to be finished.
    EXPECT_FALSE(fs::exists(dir / preview::kCheckpointFileName));
    EXPECT_FALSE(fs::exists(dir / preview::kSelectedPagesFileName));
    EXPECT_TRUE(fs::is_regular_file(dir / "committed" / "session.json"));
    EXPECT_TRUE(fs::is_regular_file(dir / "images" / "page-0000-img-0000.png"));
    const std::string resolved = read_text_file(dir / preview::kResolvedContentFileName);
    // Page markers count from 0, so marker 2 belongs to the third and last converted page. Finding
    // it shows that the resolved text reaches the end of the range.
    EXPECT_NE(resolved.find("<!--TESSARINE_PAGE:2-->"), std::string::npos);

    const auto pages = book_pages(id);
    ASSERT_EQ(pages.size(), 3u);
    // The blocks of the whole book are joined so that the searches below do not depend on how a
    // page is divided into blocks.
    std::string html;
    for (const auto& page : pages) {
      for (const auto& block : page.blocks) {
        html += block.preview_html;
      }
    }
    EXPECT_NE(html.find("data-preview-image-id=\"page-0-block-"), std::string::npos);
    const auto stages = world.events();
    // Counts whole event strings, the name followed by the quoted payload. The "preparing_preview"
    // stage is expected just when formula images are off; with rendering on this event must not
    // appear.
    const auto preparing =
        std::count(stages.begin(), stages.end(), "pdf_conversion_stage \"preparing_preview\"");
    // With rendering on, the TeX source of the display formula gives way to a path under
    // math_images, and the formulas of all three pages go to the renderer in one batch. With
    // rendering off, the TeX stays in the HTML and the renderer is not called.
    if (render) {
      EXPECT_EQ(html.find("E=\\hbar\\omega"), std::string::npos);
      EXPECT_NE(html.find("math_images/formula_"), std::string::npos);
      EXPECT_EQ(world.renderer_.batches().size(), 1u);
      EXPECT_EQ(preparing, 0);
    } else {
      EXPECT_NE(html.find("E=\\hbar\\omega"), std::string::npos);
      EXPECT_TRUE(world.renderer_.batches().empty());
      EXPECT_EQ(stages, (std::vector<std::string>{"pdf_conversion_stage \"uploading\"",
                                                  "pdf_conversion_stage \"reading\"",
                                                  "pdf_conversion_stage \"preparing_preview\""}));
    }
    EXPECT_EQ(world.mistral_.count(testing::kOcrRoute), 1u);
    EXPECT_EQ(world.maker_.requests().size(), 0u) << "the direct road asks nothing of the maker";

    // Not while its export runs: opening would roll the working copy into the snapshots.
    {
      // The mark lasts as long as this object. The inner scope ends it before the session is
      // opened again below, where the open has to succeed.
      const preview::ExportMark exporting = preview::SessionLock(id).mark_export();
      EXPECT_EQ(get_pdf_preview_session(id, world.services()).error(),
                "Bad Request: Preview session is not editable");
    }

    // Opening it restores the committed snapshot and asks for nothing remote.
    const std::size_t before = world.remote_requests();
    auto opened = get_pdf_preview_session(id, world.services());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["status"], "ready");
    EXPECT_EQ((*opened)["chapters"], (*answer)["chapters"]);
    EXPECT_EQ(world.remote_requests(), before);
  }
}

// Without use_key() the conversion goes through the maker, which expects to hear how the job
// ended. The test takes the list of reports twice: at the moment of rendering, to show that the
// report does not wait for local work, and after the command, to show that no second one follows.
TEST(PreparePdfPreview, ManagedRoadReportsItsJobCompleteOnceBeforeFormulasAreRendered) {
  World world;
  std::vector<std::string> reports_when_rendering;
  auto services = world.services();
  services.render_formulas = [&, fake = world.renderer_.renderer()](
                                 const auto& formulas, std::size_t limit, std::stop_token cancel) {
    // Copied inside the renderer call, since by the end of the command the order of report and
    // rendering could no longer be told. The captured fake then does the usual rendering.
    reports_when_rendering = world.job_reports();
    return fake(formulas, limit, cancel);
  };
  auto answer = prepare_pdf_preview(world.request(true), services);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(reports_when_rendering, std::vector<std::string>{"completed"});
  EXPECT_EQ(world.job_reports(), std::vector<std::string>{"completed"});
  EXPECT_EQ(world.maker_.count(testing::kJobOcrRoute), 1u);
  EXPECT_EQ(world.history_status((*answer)["session_id"]), "preview");
}

// The renderer cancels through the controller while it is being called, so the test needs no
// second thread or timing. The token it was handed must show the request at once, which proves
// that it belongs to the running conversion. It then answers one error for each formula, as a
// cancelled batch would.
TEST(PreparePdfPreview, ACancellationWhileRenderingEndsTheCommandAndKeepsTheCheckpoint) {
  World world;
  auto services = world.services();
  services.render_formulas = [&world](const auto& formulas, std::size_t, std::stop_token cancel) {
    (void)world.controller_->cancel();
    EXPECT_TRUE(cancel.stop_requested());
    return std::vector<services::FormulaRenderOutcome>(
        formulas.size(), std::unexpected(std::string("Conversion canceled")));
  };
  auto answer = prepare_pdf_preview(world.request(true), services);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Processing error: Conversion canceled");
  // The conversion is over, and its saved reading still finishes the preview later.
  EXPECT_TRUE(world.controller_->begin());
  const std::string id = world.newest_history_id();
  // The row is not marked "failed", because the saved reading can still be finished; the resume
  // below turns it into "preview".
  EXPECT_EQ(world.history_status(id), "preview_preparing");
  auto resumed = resume_pdf_preview_preparation(id, world.services());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(world.history_status(id), "preview");
}

// Every way out of the command, with its answer, history row, job reports and log line.
TEST(PreparePdfPreview, FailuresAnswerRecordAndReportAsDocumented) {
  // One row of the table. `arrange` gets a new World and a request with rendering off, and may
  // change either before the command runs; the other fields say what must be seen afterwards.
  struct Case {
    const char* name;
    std::function<void(World&, PdfRequest&)> arrange;
    std::optional<std::string> error;    // exact text; nullopt: the command succeeds
    std::optional<std::string> history;  // status of the new row; nullopt: no row is made
    std::vector<std::string> job_reports;
    std::optional<std::string> warning;  // start of a warning line of target "tessarine"
    // Set where the text ends in a part that the table leaves open, such as a path or a message
    // from the database; then just the beginning is compared.
    bool error_is_prefix = false;
  };
  // Puts a plain file where the preparation wants to create a directory of that name, so creating
  // it fails without any change to permissions.
  const auto block = [](const char* name) {
    return [name](const fs::path& dir) { write_text_file(dir / name, "in the way"); };
  };
  const Case cases[] = {
      {"start page 0",
       [](World&, PdfRequest& r) { r.start_page = 0; },
       "Invalid PDF page range",
       std::nullopt,
       {},
       std::nullopt},
      {"start after end",
       [](World&, PdfRequest& r) { r.start_page = 4; },
       "Invalid PDF page range",
       std::nullopt,
       {},
       std::nullopt},
      {"undecryptable key",
       [](World& w, PdfRequest&) {
         // The road is resolved before the history row is inserted, so a key that cannot be used
         // leaves no row. The expected text is filled in from resolve_ocr_road further down.
         w.settings_->modify([](infrastructure::UserSettings& s) {
           s.mistral_api_key_encrypted = infrastructure::EncryptedSecret{
               .nonce_base64 = "AAAAAAAAAAAAAAAA", .ciphertext_base64 = "AAAAAAAAAAAAAAAAAAAAAA=="};
         });
       },
       "<lookup>",
       std::nullopt,
       {},
       std::nullopt},
      {"another conversion running",
       [](World& w, PdfRequest&) { w.held_.emplace(*w.controller_->begin()); },
       "A PDF conversion is already running",
       std::nullopt,
       {},
       std::nullopt},
      {"history insert refused",
       [](World& w, PdfRequest&) {
         // The trigger makes SQLite itself refuse the insert. The command must stop there, before
         // any job exists at the maker, so no report is expected.
         w.database_.exec(
             "CREATE TRIGGER refuse BEFORE INSERT ON conversion_history "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
       },
       "Failed to create history record: ",
       std::nullopt,
       {},
       std::nullopt,
       true},
      {"step 1 fails on the direct road",
       [](World& w, PdfRequest&) {
         // On the direct road there is no job to close, so the failure is recorded in the history
         // alone.
         w.use_key();
         w.mistral_.reply(testing::kOcrRoute, {.status = 500, .body = R"({"message":"down"})"});
       },
       "API Error: ",
       "failed",
       {},
       std::nullopt,
       true},
      {"the PDF is a FIFO that nothing writes to",
       [](World& w, PdfRequest&) {
         // Opening a FIFO for reading blocks until a writer appears, so the command has to reject
         // it by its file type; otherwise this case would hang instead of failing. A failed ASSERT
         // in this lambda leaves the lambda, not the test.
         fs::remove(w.pdf_path_);
         ASSERT_EQ(::mkfifo(w.pdf_path_.c_str(), 0600), 0);
       },
       "File operation error: PDF file not found: ",
       "failed",
       {},
       std::nullopt,
       true},
      {"step 1 fails after the job was reserved",
       [](World& w, PdfRequest&) {
         // The job is already reserved when the OCR request fails, so it must be closed with
         // exactly one "failed" report.
         w.maker_.reply(testing::kJobOcrRoute, {.status = 500, .body = "boom"});
       },
       "API Error: Managed OCR failed with status 500 Internal Server Error: boom",
       "failed",
       {"failed"},
       std::nullopt},
      {"step 1 fails and so does the job report",
       [](World& w, PdfRequest&) {
         // The OCR error is what the user gets. The failure of the report must not replace it and
         // shows up just as a warning in the log; the attempt itself is still counted.
         w.maker_.reply(testing::kJobOcrRoute, {.status = 500, .body = "boom"});
         w.maker_.reply(testing::kJobCompleteRoute, {.status = 500, .body = "no"});
       },
       "API Error: Managed OCR failed with status 500 Internal Server Error: boom",
       "failed",
       {"failed"},
       "Failed to close failed preview job: "},
      {"processed checkpoint cannot be written",
       [](World& w, PdfRequest&) {
         // A directory with something in it can neither be opened for writing as a file nor be
         // replaced by renaming a file over it. The row stays "processing" and no "completed" is
         // reported, because that report must not go out before the processed checkpoint is on
         // disk.
         w.after_step1_ = [](const fs::path& dir) {
           fs::remove(dir / preview::kCheckpointFileName);
           fs::create_directories(dir / preview::kCheckpointFileName / "occupied");
         };
       },
       "File operation error: Failed to persist preview data: ",
       "processing",
       {},
       std::nullopt,
       true},
      {"step 2 fails",
       [](World& w, PdfRequest& r) {
         // Rendering has to be switched on, as the request starts with it off and the blocked
         // folder belongs to the formula images. The job was already reported "completed" when
         // this fails, so the trouble stays local.
         r.render_formulas = true;
         w.after_step1_ = [](const fs::path& dir) {
           write_text_file(dir / pdf::kMathImagesDirName, "in the way");
         };
       },
       "File operation error: Failed to create math_images directory: ",
       "preview_preparing",
       {"completed"},
       "Local preview preparation failed; durable OCR checkpoint remains: File operation error: "
       "Failed to create math_images directory: ",
       true},
      {"session cannot be written",
       [&](World& w, PdfRequest&) { w.after_step1_ = block(preview::kPagesDirName); },
       "File operation error: Failed to create preview pages: ",
       "preview_preparing",
       {"completed"},
       std::nullopt,
       true},
      {"job completion fails after the checkpoint",
       [](World& w, PdfRequest&) {
         // The reading is already safe on disk when the report fails, so the command goes on and
         // succeeds. One report in the list shows that it was not sent again.
         w.maker_.reply(testing::kJobCompleteRoute, {.status = 500, .body = "no"});
       },
       std::nullopt,
       "preview",
       {"completed"},
       "OCR checkpoint is durable but job completion failed: "},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message. A failed ASSERT in the loop ends the whole test, so
    // the cases after it do not run.
    SCOPED_TRACE(c.name);
    World world;
    testing::LogCapture log;
    PdfRequest request = world.request(false);
    c.arrange(world, request);
    std::string expected = c.error.value_or("");
    // "<lookup>" stands for whatever text resolve_ocr_road gives for these settings. It is asked
    // after `arrange`, when the unusable key is already stored, and spares the table a copy of
    // that message.
    if (expected == "<lookup>") {
      expected = resolve_ocr_road(*world.settings_).error();
    }
    auto answer = prepare_pdf_preview(request, world.services());
    if (c.error) {
      ASSERT_FALSE(answer);
      if (c.error_is_prefix) {
        EXPECT_TRUE(answer.error().starts_with(expected)) << answer.error();
      } else {
        EXPECT_EQ(answer.error(), expected);
      }
    } else {
      ASSERT_TRUE(answer) << answer.error();
    }
    if (c.history) {
      ASSERT_EQ(world.history_rows(), 1);
      const std::string id = world.newest_history_id();
      EXPECT_EQ(world.history_status(id), *c.history);
      // The row must carry the same text that the user was given.
      if (*c.history == "failed") {
        EXPECT_EQ(world.database_.scalar_text("SELECT error_message FROM conversion_history"),
                  answer.error());
      }
      if (*c.history == "preview_preparing") {
        // The processed checkpoint stays for a recovery.
        auto kept = preview::load_preparing_checkpoint_at(session_dir(id), id);
        ASSERT_TRUE(kept) << kept.error().display();
        // raw_ocr being false shows that the processed checkpoint has replaced the raw one, so a
        // recovery can start after the post-OCR pipeline.
        EXPECT_FALSE(kept->raw_ocr);
      }
    } else {
      EXPECT_EQ(world.history_rows(), 0);
    }
    EXPECT_EQ(world.job_reports(), c.job_reports);
    // Just warnings of target "tessarine" are counted, so lines from elsewhere do not disturb the
    // result. A case without an expected warning must produce none, the others exactly one.
    std::size_t warnings = 0;
    for (const auto& line : log.lines()) {
      if (line.target == "tessarine" && line.level == "WARN") {
        ++warnings;
        // Has to come before the next line, which reads c.warning: an unexpected warning then ends
        // the test with its message instead of reading an empty optional.
        ASSERT_TRUE(c.warning) << line.message;
        EXPECT_TRUE(line.message.starts_with(*c.warning)) << line.message;
      }
    }
    EXPECT_EQ(warnings, c.warning ? 1u : 0u);
  }
}

// What each way a preparation ends leaves of its session folder, with [debug] keep_temp_files
// off and on. Ended before the OCR reading was saved, nothing can resume it: the folder goes
// unless kept. Once the reading is saved the folder stays, and the session is resumed from it.
TEST(PreparePdfPreview, AFolderNothingCanResumeGoesUnlessKept) {
  // An empty `holds` appears both for folders that go and for the successful case, so the loop
  // looks at `succeeds` first.
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    bool succeeds;
    // What the folder holds when it stays; empty: it goes unless kept, and then holds the page
    // copy alone.
    std::set<std::string> holds;
    std::function<void(const fs::path&)> before_resume;  // when it stays, before it is resumed
  };
  const Case cases[] = {
      {"OCR fails",
       [](World& w) {
         w.mistral_.reply(testing::kOcrRoute, {.status = 500, .body = R"({"message":"down"})"});
       },
       false,
       {},
       {}},
      {"cancelled at the upload",
       [](World& w) {
         // Cancels from inside the stage event, so the conversion stops at the same point on every
         // run, before a reading has been saved.
         w.on_stage_ = [&w](std::string_view stage) {
           if (stage == "uploading") {
             (void)w.controller_->cancel();
           }
         };
       },
       false,
       {},
       {}},
      {"prepared", [](World&) {}, true, {}, {}},
      {"the pipeline fails after the reading was saved",
       [](World& w) { w.step1_pipeline_fails_ = true; },
       false,
       {preview::kCheckpointFileName, preview::kSelectedPagesFileName},
       [](const fs::path&) {}},
      {"step 2 fails after the checkpoint",
       [](World& w) {
         w.after_step1_ = [](const fs::path& dir) {
           write_text_file(dir / pdf::kMathImagesDirName, "in the way");
         };
       },
       false,
       {preview::kCheckpointFileName, preview::kSelectedPagesFileName, pdf::kMathImagesDirName},
       [](const fs::path& dir) { fs::remove(dir / pdf::kMathImagesDirName); }},
  };
  for (bool keep : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, keep_temp_files {}", c.name, keep));
      World world;
      world.use_key();
      world.configure([keep](infrastructure::config::AppConfig& config) {
        config.debug.keep_temp_files = keep;
      });
      c.arrange(world);

      // Rendering is on because the last case blocks the folder for formula images, which would
      // not show with rendering off.
      auto answer = world.prepare(true);
      // The hooks are cleared before any resume, which has to run undisturbed. services() reads
      // them at each call, so the resume below gets the normal runner.
      world.on_stage_ = nullptr;
      world.after_step1_ = nullptr;
      world.step1_pipeline_fails_ = false;
      ASSERT_EQ(static_cast<bool>(answer), c.succeeds) << (answer ? "" : answer.error());
      const std::string id = world.newest_history_id();
      const fs::path dir = session_dir(id);
      // The checkpoint and the page copy must go after a success in both passes: keep_temp_files
      // does not hold them back.
      if (c.succeeds) {
        const auto names = testing::entry_names(dir);
        EXPECT_TRUE(names.contains(preview::kManifestFileName));
        EXPECT_FALSE(names.contains(preview::kCheckpointFileName));
        EXPECT_FALSE(names.contains(preview::kSelectedPagesFileName));
        continue;
      }
      if (c.holds.empty()) {
        EXPECT_EQ(world.history_status(id), "failed");
        if (keep) {
          EXPECT_EQ(testing::entry_names(dir),
                    std::set<std::string>{preview::kSelectedPagesFileName});
        } else {
          // symlink_status does not follow links, so a dangling link left under this name would
          // also count as left behind.
          EXPECT_FALSE(fs::exists(fs::symlink_status(dir))) << "left behind";
        }
        continue;
      }
      ASSERT_TRUE(fs::is_directory(dir));
      auto names = testing::entry_names(dir);
      // The folder may hold more than the listed names; the files needed for recovery must be
      // among them.
      for (const std::string& name : c.holds) {
        EXPECT_TRUE(names.contains(name)) << name;
      }
      // Called without a check, which is why the case with nothing to repair gives an empty
      // lambda: calling an empty std::function would throw.
      c.before_resume(dir);
      auto resumed = resume_pdf_preview_preparation(id, world.services());
      ASSERT_TRUE(resumed) << resumed.error();
      EXPECT_EQ((*resumed)["page_count"], 3);
    }
  }
}

// A preparation stopped at each point where its files change on disk is finished from them:
// no OCR or job report is asked again and the book comes out as an uninterrupted run makes it.
TEST(ResumePdfPreviewPreparation, FinishesFromEveryCheckpointStageWithoutOcr) {
  // All cases share this World, so requests and batches are compared as differences. The reference
  // run has rendering on, as do the interrupted ones, and its pages are compared by value with
  // those of other sessions, so nothing in them may depend on the session id.
  World world;
  world.use_key();
  auto reference = world.prepare(true);
  ASSERT_TRUE(reference) << reference.error();
  const auto expected_pages = book_pages((*reference)["session_id"]);
  ASSERT_EQ(expected_pages.size(), 3u);

  const auto unblock = [](const char* name) {
    return [name](const fs::path& dir) { fs::remove(dir / name); };
  };
  // Stops the session writing after resolved_content.md and the first page file.
  const auto block_second_page = [](const fs::path& dir) {
    // File names count from 0, so page_00001.json is the second page. The non-empty directory
    // under that name makes its write fail after page_00000.json has been written.
    fs::create_directories(dir / preview::kPagesDirName / "page_00001.json" / "occupied");
  };
  const auto unblock_second_page = [](const fs::path& dir) {
    // remove_all, because fs::remove refuses a directory that still holds something.
    fs::remove_all(dir / preview::kPagesDirName / "page_00001.json");
  };
  // Pairs a way of stopping a preparation with the repair needed before the resume. What tells the
  // cases apart is whether step 2 must run again, seen as one more renderer batch.
  struct Case {
    const char* name;
    std::function<std::string()> interrupt;              // answers the session id
    std::function<void(const fs::path&)> before_resume;  // may be empty
    bool step2_runs;
    bool resolved_saved = true;  // the interrupted run got as far as resolved_content.md
  };
  const Case cases[] = {
      {"raw checkpoint with the page copy",
       [&] { return world.killed_after_ocr(true); },
       {},
       true,
       false},
      {"processed checkpoint, step 2 not finished",
       [&] {
         return world.interrupted(true, [](const fs::path& dir) {
           write_text_file(dir / pdf::kMathImagesDirName, "in the way");
         });
       },
       unblock(pdf::kMathImagesDirName), true, false},
      {"processed checkpoint and resolved Markdown",
       [&] { return world.interrupted(true, block_second_page); }, unblock_second_page, false},
      {"resolved Markdown left empty", [&] { return world.interrupted(true, block_second_page); },
       [&](const fs::path& dir) {
         // The obstacle has to go first, so that the empty file is the one thing the resume has to
         // deal with. An empty resolved_content.md must not be taken for a book without pages:
         // step 2 runs again.
         unblock_second_page(dir);
         write_text_file(dir / preview::kResolvedContentFileName, "");
       },
       true},
      {"resolved Markdown without its page markers",
       [&] { return world.interrupted(true, block_second_page); },
       [&](const fs::path& dir) {
         // This text is not empty but has no markers to say where pages begin. The resume has to
         // make it anew from the checkpoint and still arrive at the three reference pages.
         unblock_second_page(dir);
         write_text_file(dir / preview::kResolvedContentFileName, "# Waves\n\nA wave");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.interrupt();
    ASSERT_FALSE(id.empty());
    const fs::path dir = session_dir(id);
    ASSERT_TRUE(fs::exists(dir / preview::kCheckpointFileName));
    // The missing manifest is what makes the session unfinished; with one, the resume would answer
    // the session as it is.
    ASSERT_FALSE(fs::exists(dir / preview::kManifestFileName));
    EXPECT_EQ(fs::exists(dir / preview::kResolvedContentFileName), c.resolved_saved);
    if (c.before_resume) {
      c.before_resume(dir);
    }
    // Taken after the interruption, so the OCR request and any rendering of the stopped run are
    // not counted against the resume.
    const std::size_t remote = world.remote_requests();
    const std::size_t batches = world.renderer_.batches().size();

    auto answer = resume_pdf_preview_preparation(id, world.services());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"], "ready");
    EXPECT_EQ((*answer)["session_id"], id);
    EXPECT_EQ(world.remote_requests(), remote) << "no OCR, no job report";
    // Where the second page was blocked, the stopped run had already rendered, so the resume adds
    // 0 batches if the resolved text is usable and 1 if it was emptied or lost its markers.
    EXPECT_EQ(world.renderer_.batches().size(), batches + (c.step2_runs ? 1 : 0));
    EXPECT_EQ(book_pages(id), expected_pages);
    EXPECT_FALSE(fs::exists(dir / preview::kCheckpointFileName));
    EXPECT_FALSE(fs::exists(dir / preview::kSelectedPagesFileName));
    EXPECT_EQ(world.history_status(id), "preview");

    // Resuming again answers the prepared session at once, even while a conversion runs.
    auto guard = world.controller_->begin();
    // The guard lives to the end of this pass, so the controller is free again when the next case
    // starts its own preparation.
    ASSERT_TRUE(guard);
    auto again = resume_pdf_preview_preparation(id, world.services());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)["session_id"], id);
  }
}

// An earlier run that got further left more page files than the run from the checkpoint makes:
// they go before the manifest is written, so the book opens with its new count. A link among
// them goes as a link; what it names, and files that are not page files, stay.
TEST(ResumePdfPreviewPreparation, PageFilesOfALongerEarlierRunGoAndTheBookOpens) {
  // The interrupted run leaves a checkpoint, resolved_content.md and page_00000.json. The test
  // then adds the files of an imagined longer run and shortens the resolved text to one page, so
  // the resume has more files on disk than pages to write.
  World world;
  world.use_key();
  const std::string id = world.interrupted(false, [](const fs::path& dir) {
    fs::create_directories(dir / preview::kPagesDirName / "page_00001.json" / "occupied");
  });
  const fs::path dir = session_dir(id);
  const fs::path pages = dir / preview::kPagesDirName;
  fs::remove_all(pages / "page_00001.json");
  // The stray files get the content of a real page, so the check is about which files the resume
  // removes, not about files it could not read.
  const std::string earlier_page = read_text_file(pages / "page_00000.json");
  // Besides the usual five digits the list has names with six, with and without leading zeros.
  // They are expected to go as well, so the clearing must not depend on a fixed number width.
  for (const char* name : {"page_00001.json", "page_00002.json", "page_00003.json",
                           "page_000004.json", "page_100000.json"}) {
    write_text_file(pages / name, earlier_page);
  }
  write_text_file(world.dir_ / "outside.json", earlier_page);
  fs::create_symlink(world.dir_ / "outside.json", pages / "page_00005.json");
  write_text_file(pages / "notes.txt", "kept");
  // This run finds one page where the earlier one found more.
  write_text_file(dir / preview::kResolvedContentFileName, "<!--TESSARINE_PAGE:0-->\n# Waves");

  auto answer = resume_pdf_preview_preparation(id, world.services());
  ASSERT_TRUE(answer) << answer.error();
  // The checkpoint covers three pages, but the usable resolved text has one marker, and the page
  // count follows the text.
  EXPECT_EQ((*answer)["page_count"], 1);
  // An exact comparison: the link is gone from the folder along with the surplus pages, and
  // notes.txt stays because its name is not that of a page file.
  EXPECT_EQ(testing::entry_names(pages), (std::set<std::string>{"notes.txt", "page_00000.json"}));
  EXPECT_EQ(read_text_file(world.dir_ / "outside.json"), earlier_page);

  auto opened = get_pdf_preview_session(id, world.services());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["page_count"], 1);
  EXPECT_EQ(book_pages(id).size(), 1u);
}

TEST(ResumePdfPreviewPreparation, AFailedRecoveryIsKeptUntilTheUserOpensTheSession) {
  World world;
  world.use_key();

  // The page copy is lost: nothing can be done locally and nothing is deleted.
  const std::string lost = world.killed_after_ocr(false);
  const fs::path lost_dir = session_dir(lost);
  // A raw checkpoint still needs the PDF pages to be finished, and this copy is where they would
  // come from. The checkpoint's text is read next so that the test can show it unchanged after the
  // refusal.
  fs::remove(lost_dir / preview::kSelectedPagesFileName);
  const std::string checkpoint = read_text_file(lost_dir / preview::kCheckpointFileName);
  auto missing = resume_pdf_preview_preparation(lost, world.services());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kMissingPdf);
  EXPECT_EQ(read_text_file(lost_dir / preview::kCheckpointFileName), checkpoint);

  // Step 2 keeps failing: the error stays with the session, which is no longer "preparing",
  // so the start-up resumption passes it by.
  const std::string stuck = world.interrupted(true, [](const fs::path& dir) {
    write_text_file(dir / pdf::kMathImagesDirName, "in the way");
  });
  const fs::path stuck_dir = session_dir(stuck);
  auto failed = resume_pdf_preview_preparation(stuck, world.services());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().starts_with("File operation error: Failed to create math_images directory: "))
      << failed.error();
  // The record holds the very text that the command answered.
  EXPECT_EQ(read_text_file(stuck_dir / preview::kRecoveryErrorFileName), failed.error());

  auto listed = preview::list_history_preview_sessions();
  ASSERT_TRUE(listed);
  // Keyed by session id, since the order of the list does not matter here. at() throws for a
  // session that is missing from the list, so leaving one out fails the test too.
  std::map<std::string, preview::PreviewStatus> statuses;
  for (const auto& summary : *listed) {
    statuses[summary.session_id] = summary.status;
  }
  EXPECT_EQ(statuses.at(lost), preview::PreviewStatus::Corrupt);
  EXPECT_EQ(statuses.at(stuck), preview::PreviewStatus::Corrupt);

  // Opening it while another conversion runs is refused without touching the record.
  {
    auto guard = world.controller_->begin();
    ASSERT_TRUE(guard);
    EXPECT_EQ(get_pdf_preview_session(stuck, world.services()).error(),
              "A PDF conversion is already running");
  }
  EXPECT_EQ(read_text_file(stuck_dir / preview::kRecoveryErrorFileName), failed.error());

  // The user opens it once the cause is gone: the recovery runs and the record goes.
  fs::remove(stuck_dir / pdf::kMathImagesDirName);
  // Counted just before the open, which must finish the recovery from the local checkpoint without
  // a request to either service.
  const std::size_t remote = world.remote_requests();
  auto opened = get_pdf_preview_session(stuck, world.services());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["status"], "ready");
  EXPECT_EQ((*opened)["page_count"], 3);
  EXPECT_FALSE(fs::exists(stuck_dir / preview::kRecoveryErrorFileName));
  EXPECT_EQ(world.remote_requests(), remote);
  EXPECT_EQ(world.history_status(stuck), "preview");

  // The id is well formed but has no folder, so the command gets as far as reading the checkpoint
  // and fails there. "not-a-session" is turned down earlier, by the check of the id itself.
  const std::string nowhere = "5f0c9a3e-1d2b-4c6e-8f7a-9b0c1d2e3f40";
  auto absent = resume_pdf_preview_preparation(nowhere, world.services());
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().starts_with("File operation error: Failed to read OCR checkpoint: "))
      << absent.error();
  EXPECT_EQ(get_pdf_preview_session("not-a-session", world.services()).error(),
            "Bad Request: Invalid preview session ID");
}

// Killed before the OCR reading was saved: at start-up the session directory goes and its
// history row is "failed". A preparation that still runs in another process, and one whose
// reading was saved, are left alone.
TEST(PreparePdfPreview, AKillBeforeTheReadingIsSavedIsClearedAtStartUp) {
  // Sets up three kinds of sessions side by side: two killed before their reading was saved, one
  // with a saved reading, and one whose process is alive but paused. A single start-up step must
  // tell them apart, and a second one must clear the paused session once its process is dead.
  World world;
  world.use_key();
  std::vector<std::string> killed;
  // Both stages come after the page copy is written and before the checkpoint is, which the
  // assertions below confirm for each session.
  for (const char* point : {"uploading", "reading"}) {
    const std::string id = world.killed_at(point);
    ASSERT_TRUE(fs::exists(session_dir(id) / preview::kSelectedPagesFileName)) << point;
    ASSERT_FALSE(fs::exists(session_dir(id) / preview::kCheckpointFileName)) << point;
    EXPECT_EQ(world.history_status(id), "processing");
    killed.push_back(id);
  }
  const std::string recoverable = world.killed_after_ocr(false);
  // Remembered rather than spelled out, since what matters is that the start-up step leaves it as
  // it was.
  const std::string recoverable_status = world.history_status(recoverable);

  // One pipe for each direction: the child reports on `reached` that it has arrived and then waits
  // on `resume`. Both must exist before the fork so that the two processes share them.
  int reached[2];
  int resume[2];
  ASSERT_EQ(::pipe(reached), 0);
  ASSERT_EQ(::pipe(resume), 0);
  // The child writes one byte and then blocks in read(). Nothing is written to `resume`, so it
  // stays at this point, with whatever it holds still held, until it is killed.
  const pid_t running = world.prepare_in_child("reading", [&] {
    char byte = 1;
    (void)::write(reached[1], &byte, 1);
    (void)::read(resume[0], &byte, 1);
  });
  char byte = 0;
  // Blocks until the child has arrived, so the start-up step cannot run before the paused session
  // has its folder and history row.
  ASSERT_EQ(::read(reached[0], &byte, 1), 1);
  const std::string paused = world.newest_history_id();

  // Runs while the child is alive. The paused session has the same files and status as the killed
  // ones, so a running process is the difference that must save it.
  startup::abandoned_working_folders_step(world.database_.db(), *world.config_);
  for (const std::string& id : killed) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(session_dir(id))));
    EXPECT_EQ(world.history_status(id), "failed");
  }
  EXPECT_TRUE(fs::exists(session_dir(recoverable) / preview::kCheckpointFileName));
  EXPECT_EQ(world.history_status(recoverable), recoverable_status);
  EXPECT_TRUE(fs::exists(session_dir(paused) / preview::kSelectedPagesFileName));
  EXPECT_EQ(world.history_status(paused), "processing");

  ::kill(running, SIGKILL);
  // The child must be fully gone before the step runs again, because the system lets go of what a
  // process holds when it ends.
  testing::wait_for_child(running);
  // The same step on the same folder as before; now that the process is dead, the session is
  // cleared like the other two.
  startup::abandoned_working_folders_step(world.database_.db(), *world.config_);
  EXPECT_FALSE(fs::exists(fs::symlink_status(session_dir(paused))));
  EXPECT_EQ(world.history_status(paused), "failed");
  for (int fd : {reached[0], reached[1], resume[0], resume[1]}) {
    ::close(fd);
  }
}

// Killed after the manifest was saved: the session is complete, and the checkpoint and page
// copy left beside it go as soon as the session is listed or resumed.
TEST(PreparePdfPreview, AKillAfterTheManifestIsSavedLeavesNoCheckpointOnceListed) {
  World world;
  world.use_key();
  // Each pass kills a preparation of its own, since the first way in already clears the leftovers
  // of its session.
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "resumed");
    const std::string id = world.killed_at("session written");
    const fs::path dir = session_dir(id);
    // Shows the state under test: the manifest is saved, and the recovery files that a finished
    // run would have removed are still there.
    ASSERT_TRUE(fs::is_regular_file(dir / preview::kManifestFileName));
    ASSERT_TRUE(fs::exists(dir / preview::kCheckpointFileName));
    ASSERT_TRUE(fs::exists(dir / preview::kSelectedPagesFileName));

    if (listed) {
      // Just the side effect on the folder counts here; the list itself is not examined.
      auto sessions = preview::list_preview_sessions();
      ASSERT_TRUE(sessions) << sessions.error().display();
    } else {
      auto resumed = resume_pdf_preview_preparation(id, world.services());
      ASSERT_TRUE(resumed) << resumed.error();
    }
    EXPECT_FALSE(fs::exists(dir / preview::kCheckpointFileName));
    EXPECT_FALSE(fs::exists(dir / preview::kSelectedPagesFileName));
    // If this still answered true, a complete session could be taken for one waiting to be
    // recovered.
    EXPECT_FALSE(preview::has_history_recovery_checkpoint(id));
    auto opened = get_pdf_preview_session(id, world.services());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["page_count"], 3);
  }
}

// The start-up resume and an open of the same session overlap: the one that reaches the guard
// second finds the session prepared and leaves the pages, edited meanwhile, alone.
TEST(ResumePdfPreviewPreparation, ARecoveryThatWaitedForTheGuardDoesNotPrepareAgain) {
  // Builds the overlap in one thread: the second resume is stopped in its observer, where a first
  // one runs from start to end and a page is then edited. The order is the same on every run, with
  // no sleeping or waiting.
  World world;
  world.use_key();
  const std::string id = world.interrupted(true, [](const fs::path& dir) {
    write_text_file(dir / pdf::kMathImagesDirName, "in the way");
  });
  fs::remove(session_dir(id) / pdf::kMathImagesDirName);
  const std::size_t batches = world.renderer_.batches().size();

  auto second = world.services();
  // The observer is set on this copy alone. The inner resume takes new services without it, so it
  // does not call itself again.
  second.observe = [&](std::string_view step) {
    if (step != "checkpoint loaded") {
      return;
    }
    // This can succeed only because the outer resume has loaded the checkpoint but not yet taken
    // the guard; otherwise it would be refused as a second conversion. When control returns, the
    // outer one holds a checkpoint that is out of date and has to look at the session again.
    auto first = resume_pdf_preview_preparation(id, world.services());
    ASSERT_TRUE(first) << first.error();
    auto page = preview::load_page_canonical(id, 0);
    ASSERT_TRUE(page);
    // An edit that a fresh preparation would not make, so its survival shows that the pages were
    // not written again.
    page->excluded = true;
    ASSERT_TRUE(preview::save_preview_page({id, std::move(*page)}));
  };
  auto answer = resume_pdf_preview_preparation(id, second);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["session_id"], id);
  EXPECT_TRUE(preview::load_page_canonical(id, 0)->excluded) << "the edit was written over";
  // The one extra batch belongs to the inner resume; a second would mean that the outer one had
  // rendered from its old checkpoint.
  EXPECT_EQ(world.renderer_.batches().size(), batches + 1) << "step 2 ran twice";
}

}  // namespace
}  // namespace tessarine::app
