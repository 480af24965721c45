// convert_pdf_to_epub through the real command dispatcher and wiring, on the managed road
// against the fake maker services, with the process configuration pointing at them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "infrastructure/concurrency.hpp"
#include "infrastructure/settings.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_wiring.hpp"
#include "main/shared_state.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_job_api.hpp"
#include "support/fake_mistral_api.hpp"
#include "support/pdfium_env.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_reply.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::WaitingReply;

// Follows one request from the page's message to the finished book: argument parsing, PDF reading,
// OCR through the fake services, the build, the stage events, the revealed file and the closing of
// the job.
TEST(DispatchedConversion, ConvertsOverTheManagedRoadAndRevealsTheBook) {
  testing::use_bundled_pdfium();
  testing::TempDir dir;
  testing::DatabaseFixture database;
  testing::FakeJobApi maker;
  // Built from the fake server's own settings, so the wired commands send their job requests
  // there.
  auto config = std::make_shared<const infrastructure::config::AppConfig>(maker.config());

  // Three pages, which the request's range from 1 to 3 covers in full.
  std::vector<testing::PicturePage> pages(3);
  testing::write_picture_pdf(dir / "in.pdf", pages);
  infrastructure::UserSettings user_settings;
  user_settings.output_directory = (dir / "out").string();
  SharedState state;
  // The controller, the database and the settings are what the wired commands share; all are in
  // place before a command is dispatched.
  state.manage(infrastructure::concurrency::ConcurrencyController::create());
  state.manage(database.shared());
  state.manage(
      std::make_shared<infrastructure::UserSettingsState>(dir / "settings.json", user_settings));

  auto app = std::make_shared<testing::FakeAppHandle>();
  CommandDispatcher dispatcher(app);
  wire_commands(dispatcher, state, config);

  auto reply = std::make_shared<WaitingReply>();
  // As the page sends it: JSON text.
  json request = json::parse(
      R"({"ebook_title":"Dispatched","start_page":1,"end_page":3,"render_formulas":true})");
  // Added after parsing, as the temporary path is known only at run time.
  request["pdf_path"] = (dir / "in.pdf").string();
  // A true result says only that the command was found and taken on. Success or failure arrives
  // through the reply.
  ASSERT_TRUE(dispatcher.dispatch(
      CommandMessage{"convert_pdf_to_epub", {{"request", request}}, "main", reply}));
  // Blocks until the command has answered, so the checks below see its final state.
  const auto [ok, answer] = reply->wait();
  ASSERT_TRUE(ok) << answer.dump();
  const fs::path book = dir / "out" / "Dispatched.epub";
  EXPECT_EQ(answer["file_path"], book.string());
  EXPECT_EQ(answer["filename"], "Dispatched.epub");
  EXPECT_TRUE(fs::exists(book));

  std::vector<std::string> stages;
  for (const auto& event : app->emitted()) {
    // Other events may be emitted too; only the stages and their order matter here.
    if (event.event == "pdf_conversion_stage") {
      stages.push_back(event.payload.get<std::string>());
    }
  }
  // The fake OCR reads no formula, so the building stage is announced.
  EXPECT_EQ(stages, (std::vector<std::string>{"uploading", "reading", "building"}));
  EXPECT_EQ(app->revealed(), std::vector<fs::path>{book});
  EXPECT_EQ(maker.count(testing::kJobCompleteRoute), 1u);

  // A number where a path belongs is still dispatched. The error comes through the reply, and its
  // prefix names both the argument and the command.
  auto bad = std::make_shared<WaitingReply>();
  ASSERT_TRUE(dispatcher.dispatch(
      CommandMessage{"convert_pdf_to_epub", {{"request", {{"pdf_path", 3}}}}, "main", bad}));
  const auto [bad_ok, bad_answer] = bad->wait();
  EXPECT_FALSE(bad_ok);
  EXPECT_TRUE(bad_answer.get<std::string>().starts_with(
      "invalid args `request` for command `convert_pdf_to_epub`: "))
      << bad_answer.dump();
}

// The preview commands read their `request` record as an object or as an array of its values
// in field order.
TEST(DispatchedConversion, PreparesResumesAndOpensAPreviewThroughTheDispatcher) {
  testing::use_bundled_pdfium();
  testing::TempDir dir;
  testing::DatabaseFixture database;
  testing::FakeJobApi maker;
  testing::FakeMistralApi mistral;
  // Kept in a variable so that it lasts for the whole test, while the commands call the fake OCR
  // service.
  const auto mistral_env = mistral.use_as_mistral();
  auto config = std::make_shared<const infrastructure::config::AppConfig>(maker.config());

  testing::write_picture_pdf(dir / "in.pdf", std::vector<testing::PicturePage>(3));
  auto settings = std::make_shared<infrastructure::UserSettingsState>(
      dir / "settings.json", infrastructure::UserSettings{});
  // With a stored key the previews use the direct road, so their OCR requests are counted at the
  // fake Mistral server.
  ASSERT_TRUE(settings->save_mistral_api_key("sk-direct-key"));
  SharedState state;
  state.manage(infrastructure::concurrency::ConcurrencyController::create());
  state.manage(database.shared());
  state.manage(settings);
  auto app = std::make_shared<testing::FakeAppHandle>();
  CommandDispatcher dispatcher(app);
  wire_commands(dispatcher, state, config);

  // Dispatches one command and waits for its answer, giving back the success flag and the payload.
  // It uses EXPECT_TRUE because the ASSERT macros return without a value, which a lambda with a
  // result cannot do.
  const auto call = [&](const char* command, json arguments) {
    auto reply = std::make_shared<WaitingReply>();
    EXPECT_TRUE(dispatcher.dispatch(CommandMessage{command, std::move(arguments), "main", reply}));
    return reply->wait();
  };
  const std::string pdf = (dir / "in.pdf").string();
  // Leaves out the author, so it also shows that this field may be missing when names are used.
  const json as_object = {{"pdf_path", pdf},
                          {"ebook_title", "Object"},
                          {"start_page", 1},
                          {"end_page", 3},
                          {"render_formulas", false}};
  // Values are matched by position, so the author has to be present here. Its range of 2 to 3
  // gives 2 pages against 3 for the object, which, like the title, proves which request was read.
  const json as_array = json::array({pdf, "Array", "An Author", 2, 3, false, nullptr});
  for (const json& request : {as_object, as_array}) {
    SCOPED_TRACE(request.dump());
    const auto [ok, summary] = call("prepare_pdf_preview", {{"request", request}});
    ASSERT_TRUE(ok) << summary.dump();
    EXPECT_EQ(summary["status"], "ready");
    EXPECT_EQ(summary["page_count"], request.is_array() ? 2 : 3);
    const json id = summary["session_id"];

    const auto [opened, session] = call("get_pdf_preview_session", {{"sessionId", id}});
    ASSERT_TRUE(opened) << session.dump();
    EXPECT_EQ(session["title"], request.is_array() ? "Array" : "Object");
    // Resuming a session that is already prepared succeeds and keeps its id.
    const auto [resumed, again] = call("resume_pdf_preview_preparation", {{"sessionId", id}});
    ASSERT_TRUE(resumed) << again.dump();
    EXPECT_EQ(again["session_id"], id);
  }
  // One OCR request for each of the two preparations; resuming added none.
  EXPECT_EQ(mistral.count(testing::kOcrRoute), 2u);

  // An array that stops after the title lacks required values and is refused like any other
  // malformed argument.
  const auto [bad_ok, bad] =
      call("prepare_pdf_preview", {{"request", json::array({pdf, "Short"})}});
  EXPECT_FALSE(bad_ok);
  EXPECT_TRUE(bad.get<std::string>().starts_with(
      "invalid args `request` for command `prepare_pdf_preview`: "))
      << bad.dump();
}

}  // namespace
}  // namespace tessarine::app
