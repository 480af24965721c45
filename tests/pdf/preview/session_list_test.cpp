// The convert view's session list: which sessions it shows, how it finishes an export that a
// process end interrupted, and how both lists fall back on the committed snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/atomic_file.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/history_sessions.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_list.hpp"
#include "pdf/preview/session_lock.hpp"
#include "pdf/preview/snapshots.hpp"
#include "support/formula_test_support.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::write_text_file;

// Directory names have to be valid UUIDs for the store to accept them as sessions, hence these
// values instead of short labels.
constexpr const char* kFirst = "11111111-1111-4111-8111-111111111111";
constexpr const char* kSecond = "22222222-2222-4222-8222-222222222222";

// The helpers put a session into a chosen state on disk. Three copies of the content matter here:
// the working files, the saved draft and the committed snapshot.
class SessionListTest : public ::testing::Test {
 protected:
  // The time is set before the snapshot is taken, so both manifests agree on it. EXPECT is used
  // because the ASSERT macros return without a value and do not compile in a function that returns
  // a string.
  std::string add_session(const std::string& id, const std::string& text, std::int64_t updated) {
    store_.write_session(testing::pages_of({text}), id);
    auto manifest = *load_manifest(id);
    manifest.updated_at = updated;
    EXPECT_TRUE(save_manifest(manifest));
    EXPECT_TRUE(ensure_committed_snapshot(id));
    return id;
  }
  // Changes only the working manifest, which leaves the disk as it would be if the process had
  // ended at that stage of an export.
  void set_status(const std::string& id, PreviewStatus status) {
    auto manifest = *load_manifest(id);
    manifest.status = status;
    ASSERT_TRUE(save_manifest(manifest));
  }
  // Starts from the current page so that only its first block changes. The edit reaches the
  // working copy, while the committed text stays as it was.
  void edit(const std::string& id, const std::string& text) {
    SavePreviewPageRequest request{id, *load_page_canonical(id, 0)};
    request.page.blocks[0] = testing::paragraph(0, 0, text);
    ASSERT_TRUE(save_preview_page(std::move(request)));
  }
  std::string committed_text(const std::string& id) {
    auto text = infrastructure::read_file(store_.session_dir(id) / "committed" / "pages" /
                                          "page_00000.json");
    return text ? page_from_text(*text)->blocks[0].plain_text : "<none>";
  }
  std::vector<std::string> ids(const std::vector<PreviewSessionSummary>& summaries) {
    std::vector<std::string> out;
    for (const auto& summary : summaries) {
      out.push_back(summary.session_id);
    }
    return out;
  }

  testing::PreviewStoreTest store_;
};

TEST_F(SessionListTest, ListsSessionsAndCheckpointsNewestFirstWithoutCovers) {
  add_session(kFirst, "one", 100);
  add_session(kSecond, "two", 300);
  write_text_file(store_.session_dir(kSecond) / "cover" / "cover.png",
                  tessarine::testing::formula_png(10, 10));
  auto manifest = *load_manifest(kSecond);
  // The cover exists and the manifest names it, so the empty cover_data_url below is the list's
  // doing and not a lack of data.
  manifest.cover_file = "cover/cover.png";
  ASSERT_TRUE(save_manifest(manifest));
  // The manifest is readable, but "notes" is not a session id, so the directory must not show up
  // in the list.
  write_text_file(store_.session_dir("notes") / "session.json",
                  infrastructure::read_file(store_.session_dir(kFirst) / "session.json").value());

  const std::string preparing = "33333333-3333-4333-8333-333333333333";
  // The test writes no manifest for this id. The session is listed from its checkpoint alone, with
  // the status Corrupt.
  testing::write_raw_checkpoint(preparing, preparing, "Still preparing");

  auto listed = list_preview_sessions();
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{preparing, kSecond, kFirst}));
  EXPECT_EQ((*listed)[0].status, PreviewStatus::Corrupt);
  EXPECT_EQ((*listed)[1].cover_data_url, std::nullopt);
}

TEST_F(SessionListTest, AnExportEndedByTheProcessIsCommittedAndListedAsReady) {
  for (PreviewStatus status : {PreviewStatus::Finalizing, PreviewStatus::Exported}) {
    SCOPED_TRACE(std::string(status_name(status)));
    // Each of the three copies gets its own text: "committed" in the snapshot, "saved draft" in
    // the draft and "in the book" in the working files. The checks below can then tell which one
    // was kept.
    add_session(kFirst, "committed", 100);
    edit(kFirst, "saved draft");
    ASSERT_TRUE(save_preview_draft(kFirst));
    edit(kFirst, "in the book");
    set_status(kFirst, status);

    // Listing does the recovery itself. It changes the files on disk as well as the returned
    // summary: the working text becomes the committed one, the draft goes and the status returns
    // to Ready.
    auto listed = list_preview_sessions();
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].status, PreviewStatus::Ready);
    EXPECT_GT((*listed)[0].updated_at, 100);
    EXPECT_EQ(load_manifest(kFirst)->status, PreviewStatus::Ready);
    EXPECT_EQ(committed_text(kFirst), "in the book");
    EXPECT_FALSE(fs::exists(store_.session_dir(kFirst) / "draft"));

    // Opening must not bring back the draft or the earlier snapshot text.
    ASSERT_TRUE(begin_preview_editing(kFirst));
    EXPECT_EQ(load_page_canonical(kFirst, 0)->blocks[0].plain_text, "in the book");
    // The next round uses the same id and must not find this round's snapshot.
    fs::remove_all(store_.session_dir(kFirst));
  }
}

TEST_F(SessionListTest, AnExportRunningInThisProcessIsLeftAlone) {
  add_session(kFirst, "committed", 100);
  add_session(kSecond, "other", 200);
  edit(kFirst, "being exported");
  // The temporary lock is gone at the end of this statement, while the mark stays in a variable
  // until the test ends. That mark is what separates this session from the interrupted ones in the
  // test above, which have the same statuses.
  const ExportMark exporting = SessionLock(kFirst).mark_export();
  EXPECT_TRUE(SessionLock(kFirst).export_running());

  set_status(kFirst, PreviewStatus::Finalizing);
  auto listed = list_preview_sessions();
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), (std::vector<std::string>{kFirst, kSecond}));  // edited last
  EXPECT_EQ((*listed)[0].status, PreviewStatus::Finalizing);
  EXPECT_EQ(load_manifest(kFirst)->status, PreviewStatus::Finalizing);

  // With the mark still held, an exported session is left out of the list, but its status and its
  // committed text stay untouched.
  set_status(kFirst, PreviewStatus::Exported);
  listed = list_preview_sessions();
  ASSERT_TRUE(listed);
  EXPECT_EQ(ids(*listed), std::vector<std::string>{kSecond});
  EXPECT_EQ(load_manifest(kFirst)->status, PreviewStatus::Exported);
  EXPECT_EQ(committed_text(kFirst), "committed");
}

TEST_F(SessionListTest, ADamagedWorkingManifestFallsBackOnTheCommittedSnapshotInBothLists) {
  add_session(kFirst, "one", 100);
  auto manifest = *load_manifest(kFirst);
  manifest.title = "Committed title";
  ASSERT_TRUE(save_manifest(manifest));
  // The snapshot made by add_session still has the old title. Removing it makes the next call
  // build one from the manifest just saved.
  fs::remove_all(store_.session_dir(kFirst) / "committed");
  ASSERT_TRUE(ensure_committed_snapshot(kFirst));
  // The text stops in the middle of the object, so the working manifest no longer parses, while
  // the snapshot stays whole.
  write_text_file(store_.session_dir(kFirst) / "session.json", "{\"schema_version\": 1, ");

  auto listed = list_preview_sessions();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].title, "Committed title");

  auto history = list_history_preview_sessions();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].title, "Committed title");

  // Opening puts the working copy back together from the snapshot.
  auto opened = begin_preview_editing(kFirst);
  ASSERT_TRUE(opened) << opened.error().display();
  // load_manifest reads the working file, so this shows that the damaged file was replaced and not
  // merely bypassed.
  EXPECT_EQ(load_manifest(kFirst)->title, "Committed title");
}

}  // namespace
}  // namespace tessarine::pdf::preview
