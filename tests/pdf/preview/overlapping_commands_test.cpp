// Commands on one session that overlap an export, as the editor's thread and the task pool run
// them: the book, the committed state and the session on disk always agree afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/atomic_file.hpp"
#include "infrastructure/settings.hpp"
#include "main/preview_commands.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_list.hpp"
#include "pdf/preview/snapshots.hpp"
#include "support/child_process.hpp"
#include "support/database_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
namespace preview = pdf::preview;

class OverlappingCommandsTest : public ::testing::Test {
 protected:
  OverlappingCommandsTest() {
    infrastructure::UserSettings user_settings;
    user_settings.output_directory = (out_ / "books").string();
    settings_ =
        std::make_shared<infrastructure::UserSettingsState>(out_ / "settings.json", user_settings);
  }

  std::string prepare_session(std::size_t pages) {
    auto row = database_.db().add_conversion_history("Row", "pdf", std::nullopt, std::nullopt,
                                                     std::nullopt, "preview", std::nullopt);
    EXPECT_TRUE(row);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < pages; ++i) {
      texts.push_back("page " + std::to_string(i));
    }
    store_.write_session(preview::testing::pages_of(texts), *row);
    EXPECT_TRUE(preview::ensure_committed_snapshot(*row));
    return *row;
  }

  FinalizePreviewServices services(preview::SnapshotStepObserver observe = {}) {
    return FinalizePreviewServices{
        .database = database_.shared(),
        .settings = settings_,
        .reveal_file = {},
        .observe = std::move(observe),
    };
  }

  void edit(const std::string& id, const std::string& text) {
    auto page = preview::load_page_canonical(id, 0);
    ASSERT_TRUE(page);
    page->blocks[0] = preview::testing::paragraph(0, 0, text);
    ASSERT_TRUE(preview::save_preview_page({id, std::move(*page)}));
  }
  std::string committed_text(const std::string& id, std::uint64_t page) {
    const auto text = infrastructure::read_file(store_.session_dir(id) / "committed" / "pages" /
                                                fmt::format("page_{:05}.json", page));
    return text ? preview::page_from_text(*text)->blocks[0].plain_text : "<none>";
  }
  std::string history(const std::string& id, const std::string& column) {
    return database_
        .scalar_text("SELECT " + column + " FROM conversion_history WHERE id = '" + id + "'")
        .value_or("<null>");
  }

  preview::testing::PreviewStoreTest store_;
  testing::TempDir out_;
  testing::DatabaseFixture database_;
  std::shared_ptr<infrastructure::UserSettingsState> settings_;
};

// The editor saves pages as fast as it can while the book is exported: every save it was told
// succeeded is either in the book or made after it, and the committed state is the book.
TEST_F(OverlappingCommandsTest, PageSavesDuringAnExportNeverBecomeACommittedStateTheBookLacks) {
  constexpr std::size_t kPages = 300;
  const std::string id = prepare_session(kPages);
  std::atomic<bool> exporting = true;
  std::size_t accepted = 0;
  std::size_t refused = 0;
  std::thread editor([&] {
    for (std::size_t round = 0; exporting; ++round) {
      const std::uint64_t index = (round * 37) % kPages;
      auto page = preview::load_page_canonical(id, index);
      ASSERT_TRUE(page);
      page->blocks[0] = preview::testing::paragraph(index, 0, "edit " + std::to_string(round));
      auto saved = preview::save_preview_page({id, std::move(*page)});
      if (saved) {
        ++accepted;
      } else {
        EXPECT_EQ(saved.error().display(), "Bad Request: Preview session is not editable");
        ++refused;
      }
    }
  });
  auto exported = finalize_pdf_preview({id}, services());
  exporting = false;
  editor.join();
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_GT(accepted + refused, 0u);

  const auto book = infrastructure::read_file(store_.session_dir(id) / "content.md");
  ASSERT_TRUE(book);
  for (std::uint64_t page = 0; page < kPages; ++page) {
    const std::string committed = committed_text(id, page);
    EXPECT_NE(book->find("<p>" + committed + "</p>"), std::string::npos)
        << "page " << page << " was committed as «" << committed << "», which the book lacks";
  }
  EXPECT_EQ(preview::load_manifest(id)->status, preview::PreviewStatus::Ready);
}

// While the book is built, every command that would change the working copy is refused: the
// export commits that working copy once the book is written.
TEST_F(OverlappingCommandsTest, EditingCommandsDuringAnExportAreRefused) {
  const std::string id = prepare_session(2);
  edit(id, "saved draft");
  ASSERT_TRUE(preview::save_preview_draft(id));
  edit(id, "in the book");
  const auto answer = [](const auto& result) -> std::string {
    return result ? "succeeded" : result.error().display();
  };
  std::vector<std::string> answers;
  auto exported =
      finalize_pdf_preview({id}, services([&](std::string_view step) {
                             if (step != "content written") {
                               return;
                             }
                             auto page = *preview::load_page_canonical(id, 0);
                             page.excluded = true;
                             answers.push_back(answer(preview::save_preview_page({id, page})));
                             answers.push_back(answer(preview::discard_preview_working(id)));
                             answers.push_back(answer(preview::save_preview_draft(id)));
                             answers.push_back(answer(preview::begin_preview_editing(id)));
                           }));
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(answers, std::vector<std::string>(4, "Bad Request: Preview session is not editable"));
  EXPECT_EQ(committed_text(id, 0), "in the book");
  EXPECT_FALSE(preview::load_page_canonical(id, 0)->excluded);
}

// A discard sent while the book is built waits for the export: the book is recorded, then the
// session goes, and nothing of it comes back.
TEST_F(OverlappingCommandsTest, ADiscardDuringAnExportWaitsAndTheSessionStaysGone) {
  const std::string id = prepare_session(2);
  std::thread discarding;
  CommandResult discarded;
  auto exported = finalize_pdf_preview(
      {id}, services([&](std::string_view step) {
        if (step != "content written") {
          return;
        }
        discarding = std::thread([&] { discarded = discard_pdf_preview(id, database_.db()); });
        // Time enough for a discard that does not wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }));
  discarding.join();
  ASSERT_TRUE(exported) << exported.error();
  ASSERT_TRUE(discarded) << discarded.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(store_.session_dir(id))));
  EXPECT_TRUE(fs::is_regular_file(out_ / "books" / "Book.epub"));
  EXPECT_EQ(history(id, "status"), "failed");
  EXPECT_EQ(history(id, "error_message"), "preview_discarded");
  EXPECT_EQ(database_.scalar_int("SELECT COUNT(*) FROM ebooks_library"), 1);
}

// An export that ended with the process is committed by the list; when that commit fails, the
// export's status stays, so that opening commits the exported working copy instead of putting
// an older snapshot over it.
TEST_F(OverlappingCommandsTest, AListingWhoseCommitFailsLeavesTheExportsStatus) {
  for (auto status : {preview::PreviewStatus::Finalizing, preview::PreviewStatus::Exported}) {
    SCOPED_TRACE(std::string(preview::status_name(status)));
    const std::string id = prepare_session(1);
    edit(id, "saved draft");
    ASSERT_TRUE(preview::save_preview_draft(id));
    edit(id, "in the book");
    auto manifest = *preview::load_manifest(id);
    manifest.status = status;
    ASSERT_TRUE(preview::save_manifest(manifest));

    const fs::path pages = store_.session_dir(id) / "pages";
    fs::rename(pages, pages.string() + "-away");
    auto listed = preview::list_preview_sessions();
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), status == preview::PreviewStatus::Exported ? 0u : 1u);
    EXPECT_EQ(preview::load_manifest(id)->status, status);

    fs::rename(pages.string() + "-away", pages);
    auto opened = preview::begin_preview_editing(id);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(preview::load_page_canonical(id, 0)->blocks[0].plain_text, "in the book");
    EXPECT_EQ(committed_text(id, 0), "in the book");
    fs::remove_all(store_.session_dir(id));
  }
}

// Opening a session clears the staging folders that ended processes left, and keeps those of
// another running instance's draft save or restore.
TEST_F(OverlappingCommandsTest, OpeningKeepsTheStagingOfAProcessThatStillRuns) {
  const std::string id = prepare_session(1);
  const fs::path dir = store_.session_dir(id);
  const std::string alive = std::to_string(::getppid());
  const std::string ended = std::to_string(testing::ended_process_id());
  const std::string uuid = "0f0e0d0c-0b0a-4909-8807-060504030201";
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {".draft-next-" + alive + "-" + uuid, true},
      {".working-next-" + alive + "-" + uuid, true},
      {".committed-previous-" + alive + "-" + uuid, true},
      {".draft-next-" + ended + "-" + uuid, false},
      {".working-next-" + ended + "-" + uuid, false},
      {".committed-next-" + std::to_string(::getpid()) + "-" + uuid, false},
      {".working-next-" + uuid, false},
  };
  for (const Case& c : cases) {
    fs::create_directories(dir / c.name / "pages");
  }
  auto opened = preview::begin_preview_editing(id);
  ASSERT_TRUE(opened) << opened.error().display();
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
  }
  EXPECT_EQ(committed_text(id, 0), "page 0");
}

}  // namespace
}  // namespace tessarine::app
