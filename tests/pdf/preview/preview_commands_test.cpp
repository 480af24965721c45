// The preview commands through the real dispatcher and wiring: argument reading, the answers'
// JSON, the thread each runs on, and the export and discard with their history and library rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infrastructure/config.hpp"
#include "infrastructure/settings.hpp"
#include "main/command_dispatcher.hpp"
#include "main/command_wiring.hpp"
#include "main/preview_commands.hpp"
#include "main/shared_state.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
namespace preview = pdf::preview;
using nlohmann::json;
using Answer = std::pair<bool, nlohmann::ordered_json>;  // keys in the order they were sent

// Keeps the outcome of a command for the test to look at. An empty `answer` means that no reply
// has come yet, which is how the tests tell an immediate command from a queued one.
class RecordingReply : public CommandReply {
 public:
  void resolve(nlohmann::ordered_json value) override { answer = {true, std::move(value)}; }
  // The error text becomes a JSON string, so resolved and rejected answers share one type and can
  // be compared with ok() and error().
  void reject(std::string error) override { answer = {false, std::move(error)}; }
  std::optional<Answer> answer;
};

Answer ok(nlohmann::ordered_json value) {
  return {true, std::move(value)};
}
Answer error(const std::string& text) {
  return {false, text};
}

// Runs commands through the wired dispatcher against a test database, a temporary output folder
// and a two-page session. Spawned tasks land in a queue that the test empties itself, so no test
// has to wait for a thread.
class PreviewCommandsTest : public ::testing::Test {
 protected:
  PreviewCommandsTest() {
    infrastructure::UserSettings user_settings;
    user_settings.output_directory = (out_ / "books").string();
    state_.manage(database_.shared());
    state_.manage(
        std::make_shared<infrastructure::UserSettingsState>(out_ / "settings.json", user_settings));
    wire_commands(dispatcher_, state_, std::make_shared<const infrastructure::config::AppConfig>());
    // The history row comes first because its generated ID is then used as the session ID.
    // ready_manifest puts that same ID into history_id, which ties the session to this row.
    auto row = database_.db().add_conversion_history("Row", "pdf", std::nullopt, std::nullopt,
                                                     std::nullopt, "preview", std::nullopt);
    EXPECT_TRUE(row);
    id_ = *row;
    store_.write_session(preview::testing::pages_of({"alpha beta", "gamma"}), id_);
    EXPECT_TRUE(preview::ensure_committed_snapshot(id_));
  }

  // The answer once every spawned task has run: (ok, value or error text).
  Answer call(const std::string& name, json arguments) {
    // The reply is shared with the message, so it can still be filled in by a task that runs after
    // dispatch has returned.
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(dispatcher_.dispatch(CommandMessage{name, std::move(arguments), "preview", reply}));
    run_tasks();
    EXPECT_TRUE(reply->answer) << name << " never answered";
    // The fallback lets a command that never answered fail its test instead of reading an empty
    // optional.
    return reply->answer.value_or(error("no answer"));
  }
  // A task is moved out and erased before it runs, because it may queue another one and so make
  // the vector reallocate. The loop goes on until those later tasks have run too.
  void run_tasks() {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      task();
    }
  }
  json page_json(std::uint64_t index) {
    // Writing the page out and parsing it again gives a plain json value that tests can edit and
    // send as an argument.
    return json::parse(preview::to_json(*preview::load_page_canonical(id_, index)).dump());
  }
  // Reads one column of this session's history row. A NULL column comes back as nullopt, which the
  // failed export test relies on.
  std::optional<std::string> history(const std::string& column) {
    return database_.scalar_text("SELECT " + column + " FROM conversion_history WHERE id = '" +
                                 id_ + "'");
  }

  preview::testing::PreviewStoreTest store_;
  testing::TempDir out_;
  testing::DatabaseFixture database_;
  SharedState state_;
  std::shared_ptr<testing::FakeAppHandle> app_ = std::make_shared<testing::FakeAppHandle>();
  // Declared before the dispatcher, whose spawn function pushes into it. app_ stands above the
  // dispatcher as well, since the initialiser below uses it.
  std::vector<std::function<void()>> tasks_;
  CommandDispatcher dispatcher_{
      app_, [this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
  std::string id_;
};

// Dispatches without running the queue. An answer that is already there means the command ran on
// the calling thread; a missing one means it waits as a task.
TEST_F(PreviewCommandsTest, EditorCommandsRunOnTheCallingThreadExportAndDiscardAsTasks) {
  auto reply = std::make_shared<RecordingReply>();
  ASSERT_TRUE(dispatcher_.dispatch(CommandMessage{
      "get_pdf_preview_page", {{"sessionId", id_}, {"pageIndex", 0u}}, "preview", reply}));
  EXPECT_TRUE(reply->answer);
  EXPECT_TRUE(tasks_.empty());

  for (const auto& [name, arguments] : std::vector<std::pair<std::string, json>>{
           {"finalize_pdf_preview", {{"request", {{"session_id", id_}}}}},
           {"discard_pdf_preview", {{"sessionId", id_}}}}) {
    auto task_reply = std::make_shared<RecordingReply>();
    ASSERT_TRUE(dispatcher_.dispatch(CommandMessage{name, arguments, "preview", task_reply}));
    EXPECT_FALSE(task_reply->answer) << name;
    // The queued task is dropped unrun, so the export and the discard never happen and the session
    // is left as it was.
    tasks_.clear();
  }
}

// Sends missing keys, wrong types and out-of-range numbers, and expects the error to name the
// top-level argument at fault, even when the mistake is deeper inside "request".
TEST_F(PreviewCommandsTest, UnreadableArgumentsFailBeforeTheSessionIsRead) {
  json page_without_excluded = page_json(0);
  // "excluded" has no default: a page without it cannot be read.
  page_without_excluded.erase("excluded");
  struct Case {
    const char* command;
    json arguments;
    const char* key;
  };
  // 4294967296 is 2^32, one more than a 32-bit unsigned number can hold. An array must supply the
  // whole record, so one holding just the session ID is too short for a save. Inside "request" the
  // key is session_id, so sessionId counts as missing there.
  const std::vector<Case> cases = {
      {"get_pdf_preview_page", {{"sessionId", id_}}, "pageIndex"},
      {"get_pdf_preview_page", {{"sessionId", id_}, {"pageIndex", -1}}, "pageIndex"},
      {"find_pdf_preview_page",
       {{"sessionId", id_}, {"sourcePageNumber", 4294967296}},
       "sourcePageNumber"},
      {"search_pdf_preview", {{"sessionId", id_}, {"query", 3}}, "query"},
      {"save_pdf_preview_page",
       {{"request", {{"session_id", id_}, {"page", page_without_excluded}}}},
       "request"},
      {"save_pdf_preview_page", {{"request", json::array({id_})}}, "request"},
      {"update_pdf_preview_settings",
       {{"request", {{"session_id", id_}, {"chapters", json::array()}}}},
       "request"},
      {"finalize_pdf_preview", {{"request", {{"sessionId", id_}}}}, "request"},
      {"finalize_pdf_preview", {{"request", "text"}}, "request"},
      {"discard_pdf_preview", json::object(), "sessionId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.arguments.dump());
    const auto [succeeded, answer] = call(c.command, c.arguments);
    EXPECT_FALSE(succeeded);
    // The prefix is checked up to the colon; the reader's own explanation after it is left open.
    EXPECT_TRUE(answer.get<std::string>().starts_with("invalid args `" + std::string(c.key) +
                                                      "` for command `" + c.command + "`: "))
        << answer;
  }
  // The cases included exports and a discard, so a session that is still ready and still on disk
  // shows that none of them got through.
  EXPECT_EQ(preview::load_manifest(id_)->status, preview::PreviewStatus::Ready);
  EXPECT_TRUE(fs::exists(store_.session_dir(id_)));
}

// Takes one session through the editor's commands in order. The steps build on each other: the
// draft check needs the page saved as excluded, and the final listing needs the title set before
// it.
TEST_F(PreviewCommandsTest, EditorCommandsAnswerTheirRecords) {
  auto [fetched, page] = call("get_pdf_preview_page", {{"sessionId", id_}, {"pageIndex", 1u}});
  ASSERT_TRUE(fetched) << page;
  // Comparing the dumped text also catches a change in key order, which comparing plain JSON
  // objects would not.
  EXPECT_EQ(page.dump(), preview::to_json(*preview::load_page_canonical(id_, 1)).dump());
  std::vector<std::string> keys;
  for (const auto& item : page.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"page_index", "source_page_number", "excluded", "blocks"}));

  EXPECT_EQ(call("get_pdf_preview_page", {{"sessionId", id_}, {"pageIndex", 2u}}),
            error("Bad Request: Preview page is out of range"));
  // The second page has source number 2 and index 1, so the answer is 1.
  EXPECT_EQ(call("find_pdf_preview_page", {{"sessionId", id_}, {"sourcePageNumber", 2u}}), ok(1));
  EXPECT_EQ(call("find_pdf_preview_page", {{"sessionId", id_}, {"sourcePageNumber", 9u}}),
            error("Not Found: PDF page 9 is not part of this book"));
  EXPECT_EQ(call("get_pdf_preview_page", {{"sessionId", "notes"}, {"pageIndex", 0u}}),
            error("Bad Request: Invalid preview session ID"));

  // Records arrive as objects or as arrays of their values.
  json edited = page_json(0);
  edited["excluded"] = true;
  // As an array, the record lists its values in field order: session ID, then page.
  EXPECT_EQ(call("save_pdf_preview_page", {{"request", json::array({id_, edited})}}), ok(nullptr));
  EXPECT_TRUE(preview::load_page_canonical(id_, 0)->excluded);

  // The query is in capitals and the page text is not, so a hit shows that the search ignores
  // case.
  auto [found, hits] = call("search_pdf_preview", {{"sessionId", id_}, {"query", "GAMMA"}});
  ASSERT_TRUE(found) << hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["page_index"], 1);
  EXPECT_EQ(hits[0]["line"], "gamma");

  const json style = {{"font_family", "serif"}, {"font_size", 120}, {"line_height", 1.8}};
  // The values stand for fields by position, with null for an absent one. The title comes back
  // without its outer spaces.
  auto [updated, summary] = call(
      "update_pdf_preview_settings",
      {{"request", json::array({id_, " New title ", nullptr, json::array(), style, nullptr})}});
  ASSERT_TRUE(updated) << summary;
  EXPECT_EQ(summary["title"], "New title");
  EXPECT_EQ(summary["author"], nullptr);
  EXPECT_EQ(summary["style"]["font_size"], 120);

  // The draft is saved while page 0 is excluded. The edit after it sets the flag to false, so
  // reading true again after the discard shows that the working copy went back to the draft and
  // not to the original session.
  auto [drafted, draft_summary] = call("save_pdf_preview_draft", {{"sessionId", id_}});
  ASSERT_TRUE(drafted) << draft_summary;
  EXPECT_EQ(draft_summary["session_id"], id_);
  edited["excluded"] = false;
  ASSERT_TRUE(
      call("save_pdf_preview_page", {{"request", {{"session_id", id_}, {"page", edited}}}}).first);
  EXPECT_EQ(call("discard_pdf_preview_working", {{"sessionId", id_}}), ok(nullptr));
  EXPECT_TRUE(preview::load_page_canonical(id_, 0)->excluded);  // back to the draft

  auto [listed, sessions] = call("list_pdf_preview_sessions", json::object());
  ASSERT_TRUE(listed) << sessions;
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["title"], "New title");
}

// Exports the same session twice. The second round must reuse the path and the library row instead
// of adding to them, and must find the session ready again after the first.
TEST_F(PreviewCommandsTest, ExportRecordsTheBookInTheHistoryAndTheLibrary) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The first round sends the request as an object, the second as an array.
    json request = round == 0 ? json{{"session_id", id_}} : json::array({id_});
    auto [exported, response] = call("finalize_pdf_preview", {{"request", request}});
    ASSERT_TRUE(exported) << response;
    // The file is named after the manifest title "Book", not after the history row, which began as
    // "Row".
    const std::string path = (out_ / "books" / "Book.epub").string();
    EXPECT_EQ(response.dump(), nlohmann::ordered_json({{"success", true},
                                                       {"message", "EPUB generated successfully"},
                                                       {"file_path", path},
                                                       {"filename", "Book.epub"}})
                                   .dump());
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(history("status"), "success");
    EXPECT_EQ(history("title"), "Book");
    EXPECT_EQ(history("file_path"), path);
    EXPECT_EQ(history("filename"), "Book.epub");
    EXPECT_TRUE(history("completed_at"));
    // The count stays at 1 in the second round as well, so a repeated export does not add another
    // row.
    EXPECT_EQ(database_.scalar_int("SELECT COUNT(*) FROM ebooks_library WHERE "
                                   "conversion_history_id = '" +
                                   id_ + "'"),
              1);
    EXPECT_EQ(database_.scalar_text("SELECT file_path FROM ebooks_library"), path);
    EXPECT_EQ(database_.scalar_int("SELECT file_size FROM ebooks_library"),
              static_cast<std::int64_t>(fs::file_size(path)));
    EXPECT_EQ(preview::load_manifest(id_)->status, preview::PreviewStatus::Ready);
    // Each export reveals its file once: one call after the first round, two after the second.
    EXPECT_EQ(app_->revealed().size(), static_cast<std::size_t>(round + 1));
  }
}

// Makes the recording step fail in two ways, first in the history and then in the library. In both
// the session must return to ready, so that the user can export again.
TEST_F(PreviewCommandsTest, AFailedRecordKeepsTheBookAndMakesTheSessionReadyAgain) {
  // No history row for the session.
  database_.exec("DELETE FROM conversion_history");
  auto [succeeded, answer] = call("finalize_pdf_preview", {{"request", {{"session_id", id_}}}});
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(answer, "Not Found: Conversion history " + id_ + " not found");
  EXPECT_EQ(preview::load_manifest(id_)->status, preview::PreviewStatus::Ready);
  // The book had been written before the history row was looked up, and it is kept. It is not
  // revealed, because the command failed.
  EXPECT_TRUE(fs::is_regular_file(out_ / "books" / "Book.epub"));
  EXPECT_TRUE(app_->revealed().empty());

  // A library that cannot be written: the history row goes back to "preview".
  ASSERT_TRUE(database_.db().add_conversion_history("Row", "pdf", std::nullopt, std::nullopt,
                                                    std::nullopt, "preview", std::nullopt));
  // The new row has an ID of its own, so it is given the session's. No WHERE is needed, since the
  // table was emptied above and holds this one row.
  database_.exec("UPDATE conversion_history SET id = '" + id_ + "'");
  database_.exec("DROP TABLE ebooks_library");
  std::tie(succeeded, answer) = call("finalize_pdf_preview", {{"request", {{"session_id", id_}}}});
  EXPECT_FALSE(succeeded);
  EXPECT_TRUE(answer.get<std::string>().find("Database") != std::string::npos) << answer;
  // The history had been updated before the library failed, so its status, path and completion
  // time are put back. The title stays "Book" although the row began as "Row".
  EXPECT_EQ(history("status"), "preview");
  EXPECT_EQ(history("file_path"), std::nullopt);
  EXPECT_EQ(history("completed_at"), std::nullopt);
  EXPECT_EQ(history("title"), "Book");
  EXPECT_EQ(preview::load_manifest(id_)->status, preview::PreviewStatus::Ready);
}

// Covers the last stage of an export, when book, history and library are done and just the
// preview's own files are left to update. That error must not read as if the book were lost.
TEST_F(PreviewCommandsTest, ACommitThatFailsAfterTheBookIsRecordedSaysSoAndIsRedoneLater) {
  const fs::path pages = store_.session_dir(id_) / "pages";
  // The function is called directly because the test needs the `observe` hook, which reports the
  // steps as they are reached.
  const FinalizePreviewServices services{
      .database = database_.shared(),
      .settings = state_.get<infrastructure::UserSettingsState>(),
      .reveal_file = {},
      .observe =
          [&](std::string_view step) {
            // Moving the pages away at this exact step lets everything before it succeed and makes
            // the work after it fail.
            if (step == "library recorded") {
              fs::rename(pages, pages.string() + "-away");
            }
          },
  };
  auto answer = finalize_pdf_preview({id_}, services);
  ASSERT_FALSE(answer);
  const std::string path = (out_ / "books" / "Book.epub").string();
  EXPECT_TRUE(answer.error().starts_with("The EPUB was saved to " + path +
                                         " and added to the library, but the preview could not "
                                         "be updated: File operation error: "))
      << answer.error();
  EXPECT_EQ(history("status"), "success");
  // Exported, not Ready, marks a session whose book is recorded but whose commit is still to be
  // done.
  EXPECT_EQ(preview::load_manifest(id_)->status, preview::PreviewStatus::Exported);

  // With the pages back in place, listing the sessions is enough to finish the commit and report
  // the session as ready.
  fs::rename(pages.string() + "-away", pages);
  auto [listed, sessions] = call("list_pdf_preview_sessions", json::object());
  ASSERT_TRUE(listed) << sessions;
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["status"], "ready");
}

// The export comes first so that the discard has a finished book and a library row that it must
// leave alone.
TEST_F(PreviewCommandsTest, DiscardRemovesTheSessionAndMarksTheHistoryRow) {
  ASSERT_TRUE(call("finalize_pdf_preview", {{"request", {{"session_id", id_}}}}).first);
  EXPECT_EQ(call("discard_pdf_preview", {{"sessionId", id_}}), ok(nullptr));
  EXPECT_FALSE(fs::exists(store_.session_dir(id_)));
  // The row is kept and its status moves from "success" to "failed", with the error message giving
  // the discard as the cause.
  EXPECT_EQ(history("status"), "failed");
  EXPECT_EQ(history("error_message"), "preview_discarded");
  EXPECT_TRUE(history("completed_at"));
  // The book of the earlier export stays, and so does its library row.
  EXPECT_TRUE(fs::is_regular_file(out_ / "books" / "Book.epub"));
  EXPECT_EQ(database_.scalar_int("SELECT COUNT(*) FROM ebooks_library"), 1);

  // The session's files are gone by now, so a second discard fails while reading them and does not
  // report success.
  const auto [again, answer] = call("discard_pdf_preview", {{"sessionId", id_}});
  EXPECT_FALSE(again);
  EXPECT_TRUE(answer.get<std::string>().starts_with(
      "File operation error: Failed to read OCR checkpoint: "))
      << answer;

  // A session whose history row is gone is still removed; the row's absence is reported.
  const std::string other = "5b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d";
  // This session uses an ID for which no history row was ever added.
  store_.write_session(preview::testing::pages_of({"x"}), other);
  EXPECT_EQ(call("discard_pdf_preview", {{"sessionId", other}}),
            error("Not Found: Conversion history " + other + " not found"));
  // The directory is gone although the command reported an error, so an error from a discard does
  // not mean that the session still exists.
  EXPECT_FALSE(fs::exists(store_.session_dir(other)));
}

}  // namespace
}  // namespace tessarine::app
