// Discarding a preview session: any session directory goes, whatever is left of it; a missing
// one is reported and nothing else is touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/discard.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/snapshots.hpp"
#include "pdf/preview/store_files.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::write_text_file;

// The unknown id further down differs from this one only in its first digit, so it is equally well
// formed but names no directory.
constexpr const char* kId = "4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d";

// Lists only the direct children of the sessions directory. The iteration order is unspecified, so
// comparing the result with a vector is reliable only while zero or one name is expected, as in
// these tests.
std::vector<std::string> root_entries() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(preview_sessions_dir())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(DiscardPreviewTest, RemovesTheWholeSessionAndAnswersItsManifest) {
  testing::PreviewStoreTest store;
  store.write_session(testing::pages_of({"one"}), kId);
  auto manifest = *load_manifest(kId);
  // An id unlike kId shows that the answer is read from the manifest. With the session id here,
  // the fallback used when no file is readable would give the same result.
  manifest.history_id = "history-row";
  ASSERT_TRUE(save_manifest(manifest));
  ASSERT_TRUE(save_preview_draft(kId));
  write_text_file(store.session_dir(kId) / "images" / "page-0000-img-0001.png", "png");
  write_text_file(store.session_dir(kId) / "content.md", "# Book");

  auto discarded = discard_preview(kId);
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(discarded->history_id, "history-row");
  // An empty root also means that no renamed ".discarded-" directory was left behind.
  EXPECT_EQ(root_entries(), std::vector<std::string>{});
}

TEST(DiscardPreviewTest, WorksOnWhatIsLeftOfASession) {
  struct Case {
    const char* name;
    bool checkpoint;
    const char* manifest_text;  // nullptr: no session.json
    const char* history_id;
  };
  // The lone "{" is JSON that cannot be parsed. The expected id comes from the checkpoint when
  // there is one, and is otherwise the session id itself.
  const Case cases[] = {
      {"damaged manifest, readable checkpoint", true, "{", "checkpoint-row"},
      {"only a checkpoint", true, nullptr, "checkpoint-row"},
      {"damaged manifest, no checkpoint", false, "{", kId},
      {"neither file", false, nullptr, kId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PreviewStoreTest store;
    const fs::path dir = store.session_dir(kId);
    // The directory is made in every case, even when neither file follows. Its existence is what
    // separates "neither file" from the unknown id below, which is an error.
    fs::create_directories(dir / "images");
    if (c.checkpoint) {
      testing::write_raw_checkpoint(kId, "checkpoint-row", "Book");
    }
    if (c.manifest_text != nullptr) {
      write_text_file(dir / "session.json", c.manifest_text);
    }
    auto discarded = discard_preview(kId);
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(discarded->history_id, c.history_id);
    EXPECT_EQ(root_entries(), std::vector<std::string>{});
  }
}

TEST(DiscardPreviewTest, AnUnknownOrMalformedIdRemovesNothing) {
  testing::PreviewStoreTest store;
  store.write_session(testing::pages_of({"one"}), kId);
  // This directory really exists and holds a manifest, so refusing "notes" can only come from the
  // form of the id.
  write_text_file(store.session_dir("notes") / "session.json", "{}");

  auto unknown = discard_preview("5b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().display().starts_with(
      "File operation error: Failed to read OCR checkpoint: "))
      << unknown.error().display();
  // The second id wraps a valid one in a path that climbs out of the sessions directory; the empty
  // one, joined to a path, would name the sessions directory itself.
  for (const char* id : {"notes", "../4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d", ""}) {
    auto malformed = discard_preview(id);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().display(), "Bad Request: Invalid preview session ID");
  }
  EXPECT_TRUE(fs::exists(store.session_dir(kId) / "session.json"));
  EXPECT_TRUE(fs::exists(store.session_dir("notes") / "session.json"));
}

TEST(DiscardPreviewTest, TrashThatAnEndedProcessLeftIsSweptAndOthersAreKept) {
  testing::PreviewStoreTest store;
  store.write_session(testing::pages_of({"one"}), kId);
  // Trash names carry the process id and then the session id. Linux process ids stay far below
  // 999999999, so that owner cannot be running, while the other name carries the id of this test
  // process.
  const std::string ended = ".discarded-999999999-" + std::string(kId);
  const std::string alive = ".discarded-" + std::to_string(::getpid()) + "-" + std::string(kId);
  write_text_file(preview_sessions_dir() / ended / "pages" / "page_00000.json", "{}");
  write_text_file(preview_sessions_dir() / alive / "pages" / "page_00000.json", "{}");

  ASSERT_TRUE(discard_preview(kId));
  EXPECT_EQ(root_entries(), std::vector<std::string>{alive});
}

}  // namespace
}  // namespace tessarine::pdf::preview
