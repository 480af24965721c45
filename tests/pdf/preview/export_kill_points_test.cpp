// An export killed at each of its steps: once the session is listed or opened again, the edits
// that were exported (and may be in the book already) are the session's state; nothing saved
// is lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/settings.hpp"
#include "main/preview_commands.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_list.hpp"
#include "pdf/preview/snapshots.hpp"
#include "support/database_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
namespace preview = pdf::preview;

// Each round builds a session with prepare_session, lets killed_at end an export in a child
// process, then opens the session from the parent. The two processes share only what is on disk:
// session files, books and the database file. Whatever the child changed in memory dies with it,
// so the parent sees what a restarted program would see.
class ExportKillPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    infrastructure::UserSettings user_settings;
    user_settings.output_directory = (out_ / "books").string();
    settings_ =
        std::make_shared<infrastructure::UserSettingsState>(out_ / "settings.json", user_settings);
  }

  // A session whose committed state, draft and working copy differ.
  std::string prepare_session() {
    // The id of the history row doubles as the session id, which lets the test find the row again
    // by session id after the export.
    auto row = database_.db().add_conversion_history("Row", "pdf", std::nullopt, std::nullopt,
                                                     std::nullopt, "preview", std::nullopt);
    EXPECT_TRUE(row);
    store_.write_session(preview::testing::pages_of({"first", "second"}), *row);
    // The order of these calls makes three distinct states: the committed snapshot holds "first",
    // the draft "saved draft" and the working copy "edited". A recovery that picks the wrong one
    // therefore shows in the text of page 0.
    EXPECT_TRUE(preview::ensure_committed_snapshot(*row));
    edit(*row, "saved draft");
    EXPECT_TRUE(preview::save_preview_draft(*row));
    edit(*row, "edited");
    return *row;
  }
  // ASSERT macros need a function that returns void, which is why this helper can use them while
  // prepare_session has to use EXPECT.
  void edit(const std::string& id, const std::string& text) {
    preview::SavePreviewPageRequest request{id, *preview::load_page_canonical(id, 0)};
    request.page.blocks[0] = preview::testing::paragraph(0, 0, text);
    ASSERT_TRUE(preview::save_preview_page(std::move(request)));
  }
  std::string snapshot_text(const std::string& id, const char* name) {
    const auto text =
        infrastructure::read_file(store_.session_dir(id) / name / "pages" / "page_00000.json");
    return text ? preview::page_from_text(*text)->blocks[0].plain_text : "<none>";
  }

  // Runs the export command in a child process that dies when it reaches `step`.
  bool killed_at(const std::string& id, const std::string& step) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The child opens the database file anew instead of using the connection it inherited
      // through the fork.
      auto database = storage::DatabaseManager::open_at(database_.db_path());
      // Leaving through _exit skips the destructors of the copied fixture, which would otherwise
      // clean up directories the parent still uses.
      if (!database) {
        ::_exit(2);
      }
      const FinalizePreviewServices services{
          .database = *database,
          .settings = settings_,
          .reveal_file = {},
          .observe =
              [&](std::string_view reached) {
                // SIGKILL cannot be caught, so no destructor or cleanup code runs and the files
                // stay exactly as they were at this step.
                if (reached == step) {
                  ::raise(SIGKILL);
                }
              },
      };
      (void)finalize_pdf_preview({id}, services);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // True only for a death by SIGKILL. If no step has the given name, the export runs to its end
    // and the child exits with 0, so a renamed step fails the test instead of passing unnoticed.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  preview::testing::PreviewStoreTest store_;
  testing::TempDir out_;
  testing::DatabaseFixture database_;
  std::shared_ptr<infrastructure::UserSettingsState> settings_;
};

TEST_F(ExportKillPointTest, ReopeningAfterAKillAtAnyStepKeepsTheExportedEdits) {
  // These names must equal the ones the export reports. Twelve steps, each with and without a
  // listing first, make 24 rounds.
  const char* steps[] = {"export started",       "content written", "book written",
                         "export saved",         "history titled",  "history marked",
                         "library recorded",     "staging copied",  "snapshot swapped",
                         "old snapshot removed", "draft cleared",   "manifest saved"};
  for (const char* step : steps) {
    // Listing and opening must each be able to recover the session alone, so the second variant
    // opens it without any listing before.
    for (bool listed_first : {true, false}) {
      SCOPED_TRACE(std::string(step) + (listed_first ? ", listed" : ", opened"));
      const std::string id = prepare_session();
      ASSERT_TRUE(killed_at(id, step));

      if (listed_first) {
        auto sessions = preview::list_preview_sessions();
        ASSERT_TRUE(sessions) << sessions.error().display();
        ASSERT_EQ(sessions->size(), 1u);
        EXPECT_EQ((*sessions)[0].status, preview::PreviewStatus::Ready);
      }
      auto opened = preview::begin_preview_editing(id);
      ASSERT_TRUE(opened) << opened.error().display();
      // "saved draft" or "first" here would mean that recovery went back to an older state.
      EXPECT_EQ(preview::load_page_canonical(id, 0)->blocks[0].plain_text, "edited");
      EXPECT_EQ(preview::load_page_canonical(id, 1)->blocks[0].plain_text, "second");
      EXPECT_EQ(snapshot_text(id, "committed"), "edited");
      EXPECT_EQ(preview::load_manifest(id)->status, preview::PreviewStatus::Ready);

      // The session exports again and ends recorded.
      const FinalizePreviewServices services{
          .database = database_.shared(),
          .settings = settings_,
          .reveal_file = {},
          .observe = {},
      };
      auto exported = finalize_pdf_preview({id}, services);
      ASSERT_TRUE(exported) << exported.error();
      EXPECT_EQ(
          database_.scalar_text("SELECT status FROM conversion_history WHERE id = '" + id + "'"),
          "success");
      // The next round expects exactly one listed session, so this one has to go. Its history row
      // may stay, since rows are looked up by id.
      fs::remove_all(store_.session_dir(id));
    }
  }
}

}  // namespace
}  // namespace tessarine::app
