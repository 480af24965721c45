// The conversion-history list joined with the real preview store: a prepared session is seen
// through its committed snapshot, an interrupted preparation through its checkpoint.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "main/library_commands.hpp"
#include "main/preview_history_sources.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/history_sessions.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"
#include "support/database_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

constexpr std::nullopt_t kNone = std::nullopt;

TEST(HistorySessionsTest, HistoryListJoinsASessionAndACheckpoint) {
  testing::PreviewStoreTest store;
  tessarine::testing::DatabaseFixture db;
  auto add = [&](const char* title, const char* status, std::int64_t created) {
    auto id = db.db().add_conversion_history(title, "pdf", kNone, kNone, kNone, status, kNone);
    EXPECT_TRUE(id);
    db.set_history_created_at(*id, created);
    return *id;
  };
  const std::string edited = add("Row title", "preview", 300);
  const std::string preparing = add("Preparing row", "preview_preparing", 200);
  const std::string failed = add("Failed row", "failed", 100);

  // A prepared session: the list shows its committed state, not unsaved work.
  store.write_session(testing::pages_of({"text"}), edited);
  auto manifest = *load_manifest(edited);
  manifest.title = "Committed title";
  ASSERT_TRUE(save_manifest(manifest));
  ASSERT_TRUE(ensure_committed_snapshot(edited));
  manifest.title = "Working title";
  manifest.updated_at = 1'800'000'000;
  ASSERT_TRUE(save_manifest(manifest));

  // An interrupted preparation: only the raw checkpoint, its page copy lost.
  testing::write_raw_checkpoint(preparing, preparing, "Checkpoint title", 5, 12);

  // A directory that is not a session is ignored.
  tessarine::testing::write_text_file(store.session_dir("notes") / "session.json", "{}");

  auto summaries = list_history_preview_sessions();
  ASSERT_TRUE(summaries) << summaries.error().display();
  ASSERT_EQ(summaries->size(), 2u);
  // The checkpoint was written just now, after the committed state.
  EXPECT_EQ((*summaries)[1].title, "Committed title");
  EXPECT_EQ((*summaries)[0].status, PreviewStatus::Corrupt);
  EXPECT_EQ((*summaries)[0].page_count, 8u);
  EXPECT_EQ((*summaries)[0].first_source_page, 5u);

  auto answer = app::get_pdf_history_items(db.db(), app::preview_store_sessions(), kNone);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[0]["id"], edited);
  EXPECT_EQ((*answer)[0]["session_id"], edited);
  EXPECT_EQ((*answer)[0]["title"], "Committed title");
  EXPECT_EQ((*answer)[1]["id"], preparing);
  EXPECT_EQ((*answer)[1]["session_id"], preparing);
  EXPECT_EQ((*answer)[1]["title"], "Checkpoint title");
  (void)failed;
}

TEST(HistorySessionsTest, CheckpointProbeNeedsAUuidAndAFile) {
  testing::PreviewStoreTest store;
  const std::string id = "4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d";
  EXPECT_FALSE(has_history_recovery_checkpoint(id));
  tessarine::testing::write_text_file(store.session_dir(id) / "pending_conversion.json", "{}");
  EXPECT_TRUE(has_history_recovery_checkpoint(id));
  tessarine::testing::write_text_file(store.session_dir("notes") / "pending_conversion.json", "{}");
  EXPECT_FALSE(has_history_recovery_checkpoint("notes"));
  EXPECT_FALSE(has_history_recovery_checkpoint("../" + id));
}

TEST(HistorySessionsTest, AMissingRootListsNothing) {
  testing::PreviewStoreTest store;
  auto summaries = list_history_preview_sessions();
  ASSERT_TRUE(summaries);
  EXPECT_TRUE(summaries->empty());
}

}  // namespace
}  // namespace tessarine::pdf::preview
