// Committed and draft snapshots: the session operations on them, and what a process killed in
// the middle of one leaves behind once the session is opened again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/atomic_file.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::write_text_file;

// Drives a session of two pages through the three copies of its content: the working pages, the
// draft and the committed snapshot. The edit() helper changes page 0 through the normal save, and
// the text readers then tell which version each copy holds, so every test is a sequence of edits
// and operations with known texts. SetUp takes the committed snapshot first, which therefore holds
// "first". The later tests stop an operation halfway, by hand or by killing a child process, and
// then open the session again to see what is recovered.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = store_.write_session(testing::pages_of({"first", "second"}));
    dir_ = store_.session_dir(id_);
    ASSERT_TRUE(ensure_committed_snapshot(id_));
  }

  // Edits the working copy the way the editor does.
  void edit(const std::string& text) {
    SavePreviewPageRequest request{id_, *load_page_canonical(id_, 0)};
    request.page.blocks[0] = testing::paragraph(0, 0, text);
    // ASSERT leaves this helper alone and not the test that called it; the test goes on but is
    // marked as failed.
    ASSERT_TRUE(save_preview_page(std::move(request)));
  }
  std::string working_text() { return load_page_canonical(id_, 0)->blocks[0].plain_text; }
  // Reads the file directly from the snapshot directory, so the answer shows the state on disk
  // before any opening has repaired it.
  std::string snapshot_text(const char* name) {
    const auto text = infrastructure::read_file(dir_ / name / "pages" / "page_00000.json");
    return text ? page_from_text(*text)->blocks[0].plain_text : "<none>";
  }
  std::vector<std::string> staging_left() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      // Staging copies start with a dot, such as ".draft-next-". Names that start with ".tmp" are
      // not counted.
      if (name.starts_with(".") && !name.starts_with(".tmp")) {
        names.push_back(name);
      }
    }
    return names;
  }

  testing::PreviewStoreTest store_;
  std::string id_;
  fs::path dir_;
};

// Each edit has its own text, so a wrong source for a restore is visible at once.
TEST_F(SnapshotTest, DraftsAreSavedRestoredAndClearedByAnExport) {
  edit("draft one");
  ASSERT_TRUE(save_preview_draft(id_));
  edit("draft two");
  ASSERT_TRUE(save_preview_draft(id_));
  EXPECT_EQ(snapshot_text("draft"), "draft two");
  EXPECT_EQ(snapshot_text("committed"), "first");
  EXPECT_EQ(staging_left(), std::vector<std::string>{});

  edit("unsaved");
  ASSERT_TRUE(discard_preview_working(id_));
  // Discarding goes back to the draft when there is one, not to the committed "first".
  EXPECT_EQ(working_text(), "draft two");

  edit("exported");
  ASSERT_TRUE(commit_generated_preview(id_));
  // The export removes the draft. The opening further down thus has just the committed snapshot to
  // restore from, and that is why it yields "exported".
  EXPECT_FALSE(fs::exists(dir_ / "draft"));
  EXPECT_EQ(snapshot_text("committed"), "exported");
  EXPECT_EQ(load_manifest(id_)->status, PreviewStatus::Ready);

  edit("lost on open");
  auto opened = begin_preview_editing(id_);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(working_text(), "exported");
}

// Saving a draft needs an editable session, while opening one for editing is allowed from both
// statuses and sets it back to Ready.
TEST_F(SnapshotTest, StatusDecidesWhoMayProceed) {
  for (PreviewStatus status : {PreviewStatus::Finalizing, PreviewStatus::Exported}) {
    auto manifest = *load_manifest(id_);
    manifest.status = status;
    ASSERT_TRUE(save_manifest(manifest));
    const auto refused = save_preview_draft(id_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Bad Request: Preview session is not editable");
    auto opened = begin_preview_editing(id_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, PreviewStatus::Ready);
  }
}

// A restore makes the working cover match the snapshot in both directions: it deletes a cover the
// draft lacks and brings back one the draft has.
TEST_F(SnapshotTest, CoverFollowsTheSnapshot) {
  ASSERT_TRUE(save_preview_draft(id_));  // taken without a cover
  write_text_file(dir_ / "cover" / "cover.png", "png");
  ASSERT_TRUE(restore_snapshot_to_working(id_, true));
  EXPECT_FALSE(fs::exists(dir_ / "cover"));

  write_text_file(dir_ / "cover" / "cover.png", "png");
  ASSERT_TRUE(save_preview_draft(id_));
  fs::remove_all(dir_ / "cover");
  ASSERT_TRUE(restore_snapshot_to_working(id_, true));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "cover" / "cover.png"));
}

TEST_F(SnapshotTest, FailuresKeepTheSnapshotsAndRemoveTheirOwnCopies) {
  // A snapshot directory without its pages counts as no snapshot at all, and the working copy must
  // not be touched before that is known.
  fs::remove_all(dir_ / "committed" / "pages");
  const auto missing = restore_snapshot_to_working(id_, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Not Found: Preview snapshot was not found");
  EXPECT_EQ(working_text(), "first");

  // A working copy whose pages cannot be copied: the partial draft is removed.
  fs::rename(dir_ / "pages", dir_ / "pages-away");
  EXPECT_FALSE(replace_snapshot_from_working(id_, true));
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "draft"));
  fs::rename(dir_ / "pages-away", dir_ / "pages");
}

TEST_F(SnapshotTest, OpeningRollsAnInterruptedReplacementForwardAndClearsLeftovers) {
  // The state a kill leaves between the two renames where the file system cannot exchange:
  // the old draft moved aside, the complete new one still under its staging name.
  edit("old draft");
  ASSERT_TRUE(save_preview_draft(id_));
  // Both staging names end in the same id, as they would when one replacement had made them.
  fs::rename(dir_ / "draft", dir_ / ".draft-previous-0f0e0d0c-0b0a-4909-8807-060504030201");
  edit("new draft");
  ASSERT_TRUE(save_preview_draft(id_));
  fs::rename(dir_ / "draft", dir_ / ".draft-next-0f0e0d0c-0b0a-4909-8807-060504030201");
  // These two are copies that never got finished. They must be removed and never be taken for a
  // snapshot.
  fs::create_directories(dir_ / ".working-next-11111111-2222-4333-8444-555555555555" / "pages");
  fs::create_directories(dir_ / ".committed-next-11111111-2222-4333-8444-555555555555");
  edit("unsaved");

  ASSERT_TRUE(begin_preview_editing(id_));
  // Of the two drafts the newer, complete one wins. The unsaved edit is lost, as with any opening.
  EXPECT_EQ(working_text(), "new draft");
  EXPECT_EQ(staging_left(), std::vector<std::string>{});
}

// ---- Kill points --------------------------------------------------------------------------

enum class Operation { SaveDraft, OpenWithDraft, CommitExport };

// Runs the operation in a child process that is killed when it reaches `step`; true when the
// child died there.
bool killed_at(const std::string& id, Operation operation, const std::string& step) {
  // The child has its own memory but works on the same files. It must end by the signal or by
  // _exit; if it returned, it would go on running the tests and the fixture's cleanup on the
  // parent's directory.
  const pid_t child = ::fork();
  if (child == 0) {
    // Called with the name of each step as it is reached. SIGKILL cannot be caught, so no
    // destructor gets to tidy up.
    const SnapshotStepObserver die = [&](std::string_view reached) {
      if (reached == step) {
        ::raise(SIGKILL);
      }
    };
    switch (operation) {
      case Operation::SaveDraft:
        (void)save_preview_draft(id, die);
        break;
      case Operation::OpenWithDraft:
        (void)restore_snapshot_to_working(id, true, die);
        break;
      case Operation::CommitExport:
        (void)replace_snapshot_from_working(id, false, die);
        break;
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that never reaches the step exits normally and gives false, so a misspelt step name
  // fails the test instead of passing unnoticed.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Whatever the moment of the kill, a snapshot holds either its old text or its new one, complete
// in both cases.
TEST_F(SnapshotTest, AKillAtAnyStepLosesNothingSaved) {
  struct Case {
    Operation operation;
    const char* step;
    const char* draft_after;      // the draft snapshot once the process is gone
    const char* committed_after;  // the committed snapshot
  };
  // The swap is the turning point. A draft save killed before it leaves "saved draft", and from
  // the swap on the draft is "edited". Opening changes no snapshot at any step. The export rows
  // call the replacement alone, so the draft is still there afterwards.
  const Case cases[] = {
      {Operation::SaveDraft, "staging copied", "saved draft", "first"},
      {Operation::SaveDraft, "snapshot swapped", "edited", "first"},
      {Operation::SaveDraft, "old snapshot removed", "edited", "first"},
      {Operation::OpenWithDraft, "staging copied", "saved draft", "first"},
      {Operation::OpenWithDraft, "pages swapped", "saved draft", "first"},
      {Operation::OpenWithDraft, "cover swapped", "saved draft", "first"},
      {Operation::OpenWithDraft, "manifest restored", "saved draft", "first"},
      {Operation::CommitExport, "staging copied", "saved draft", "first"},
      {Operation::CommitExport, "snapshot swapped", "saved draft", "edited"},
      {Operation::CommitExport, "old snapshot removed", "saved draft", "edited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    edit("saved draft");
    ASSERT_TRUE(save_preview_draft(id_));
    // The committed snapshot of the previous row is removed, so that the next call takes a new one
    // from the text "first".
    fs::remove_all(dir_ / "committed");
    edit("first");
    ASSERT_TRUE(ensure_committed_snapshot(id_));
    // Now all three copies differ, and each text found later points to one source.
    edit("edited");

    ASSERT_TRUE(killed_at(id_, c.operation, c.step));
    EXPECT_EQ(snapshot_text("draft"), c.draft_after);
    EXPECT_EQ(snapshot_text("committed"), c.committed_after);

    auto opened = begin_preview_editing(id_);
    ASSERT_TRUE(opened) << opened.error().display();
    // A draft exists in every row, so opening restores the draft, even where the committed
    // snapshot was just replaced.
    EXPECT_EQ(working_text(), c.draft_after);
    // Page 1 is never edited; its text shows that the restored copy is whole and not just its
    // first page.
    EXPECT_EQ(load_page_canonical(id_, 1)->blocks[0].plain_text, "second");
    EXPECT_EQ(staging_left(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tessarine::pdf::preview
