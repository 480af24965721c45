// Session ids, paths, the manifest and page files, the byte writer and the tree copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "infrastructure/error.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/store_files.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using infrastructure::AppErrorKind;
using tessarine::testing::read_text_file;
using tessarine::testing::write_text_file;

// The plain lower-case form with hyphens. The tests below use it as a directory name, so its exact
// spelling matters and not just the UUID it stands for.
constexpr const char* kId = "4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d";

TEST(SessionIdTest, AcceptsTheUuidTextFormsAndNothingThatCouldNameAnotherPath) {
  struct Case {
    // A std::string with an explicit length, since a C string would lose the zero byte in the last
    // case.
    std::string id;
    bool accepted;
  };
  // Several refused ids are exactly 36 characters long, as the normal form is, so a check of
  // length alone would let them through: the one starting with "../", the one with a slash for a
  // hyphen, the one ending in "g" and the one ending in a zero byte. The brace form needs both
  // braces.
  const Case cases[] = {
      {kId, true},
      {"4B0ED4A4-8D6F-4F43-9A8E-3C6F0A1B2C3D", true},
      {"4b0ed4a48d6f4f439a8e3c6f0a1b2c3d", true},
      {"{4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d}", true},
      {"urn:uuid:4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d", true},
      {"abc", false},
      {"", false},
      {"../4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2", false},
      {"4b0ed4a4/8d6f-4f43-9a8e-3c6f0a1b2c3d", false},
      {"4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3g", false},
      {"{4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d", false},
      {"4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d/..", false},
      {std::string("4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3\0", 36), false},
  };
  for (const Case& c : cases) {
    const auto dir = validated_session_dir(c.id);
    EXPECT_EQ(dir.has_value(), c.accepted) << c.id;
    if (!c.accepted) {
      EXPECT_EQ(dir.error().kind(), AppErrorKind::BadRequest);
      EXPECT_EQ(dir.error().detail(), "Invalid preview session ID");
      // The loaders are called with the refused ids too, to show that they do not get past the
      // same check.
      EXPECT_FALSE(load_manifest(c.id));
      EXPECT_FALSE(load_page_canonical(c.id, 0));
    } else {
      // As a result, the upper-case and lower-case spellings of one UUID give two different paths.
      EXPECT_EQ(*dir, preview_sessions_dir() / c.id);  // spelled as given
    }
  }
}

TEST(SessionFilesTest, PagePathsUseFiveDigitsOrMore) {
  // Five digits is a minimum width filled with zeros, not a limit: 7 becomes 00007, while 123456
  // keeps all six digits.
  EXPECT_EQ(page_path(kId, 7)->filename(), "page_00007.json");
  EXPECT_EQ(page_path(kId, 123456)->filename(), "page_123456.json");
  EXPECT_EQ(page_path(kId, 7)->parent_path().filename(), "pages");
  EXPECT_EQ(checkpoint_path(kId)->filename(), "pending_conversion.json");
}

TEST(SessionFilesTest, ManifestLoadingNamesWhatIsWrong) {
  testing::PreviewStoreTest store;
  const fs::path file = store.session_dir(kId) / "session.json";

  const auto missing = load_manifest(kId);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppErrorKind::FileOperation);
  EXPECT_EQ(missing.error().detail(), "Failed to read preview session: No such file or directory");

  // Saving creates the session directory.
  PreviewSessionManifest manifest = testing::ready_manifest(kId, 0);
  ASSERT_TRUE(save_manifest(manifest));
  EXPECT_EQ(*load_manifest(kId), manifest);

  // Saving does not check the version. Only loading refuses one it does not know, which lets the
  // test put such a file in place through the normal writer.
  manifest.schema_version = 2;
  ASSERT_TRUE(save_manifest(manifest));
  EXPECT_EQ(load_manifest(kId).error().detail(), "Unsupported preview session version 2");

  // This is the same UUID as kId in upper case. The identity check compares the spelling, so it
  // counts as a different session. The text is written straight to kId's file, because
  // save_manifest takes its directory from the id inside the manifest.
  manifest = testing::ready_manifest("4B0ED4A4-8D6F-4F43-9A8E-3C6F0A1B2C3D", 0);
  write_text_file(file, to_json(manifest).dump(2));
  const auto foreign = load_manifest(kId);
  EXPECT_EQ(foreign.error().kind(), AppErrorKind::Processing);
  EXPECT_EQ(foreign.error().detail(), "Preview session identity mismatch");

  write_text_file(file, "not json");
  const auto damaged = load_manifest(kId);
  EXPECT_EQ(damaged.error().kind(), AppErrorKind::Parse);
  EXPECT_TRUE(damaged.error().detail().starts_with("Invalid preview session: "));
}

TEST(SessionFilesTest, PagesAreStoredUnderTheirIndexAndLoadedByFileName) {
  testing::PreviewStoreTest store;
  PreviewPage page = testing::pages_of({"text"})[0];
  page.page_index = 3;
  ASSERT_TRUE(save_page_canonical(kId, page));
  // The file now says page 3 inside but is named as page 5. Loading goes by the name and returns
  // the stored index unchanged, without comparing the two.
  fs::rename(*page_path(kId, 3), *page_path(kId, 5));
  EXPECT_EQ(load_page_canonical(kId, 5)->page_index, 3u);

  // This is valid JSON that lacks required keys, and it is reported as a parse error. A file that
  // is not there gets the read message instead, as page 7 shows.
  write_text_file(*page_path(kId, 6), R"({"page_index":6})");
  const auto broken = load_page_canonical(kId, 6);
  EXPECT_EQ(broken.error().kind(), AppErrorKind::Parse);
  EXPECT_TRUE(broken.error().detail().starts_with("Invalid preview page: "));
  EXPECT_TRUE(
      load_page_canonical(kId, 7).error().detail().starts_with("Failed to read preview page: "));
}

TEST(SessionFilesTest, ByteWriterReplacesFilesWholeAndLeavesNoTemporaryFile) {
  tessarine::testing::TempDir dir;
  const fs::path target = dir / "nested" / "resolved_content.md";
  ASSERT_TRUE(write_bytes_atomic(target, "first"));
  ASSERT_TRUE(write_bytes_atomic(target, "second"));
  EXPECT_EQ(read_text_file(target), "second");
  fs::create_directory(dir / "taken.md");
  const auto refused = write_bytes_atomic(dir / "taken.md", "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().detail().starts_with("Failed to persist preview data: "));
  // The walk goes through all levels because the writes above went both to dir and to its nested
  // directory.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

TEST(SessionFilesTest, TreeCopyKeepsDirectoriesAndSkipsLinks) {
  tessarine::testing::TempDir dir;
  write_text_file(dir / "src/a.json", "a");
  write_text_file(dir / "src/deep/er/b.png", "b");
  // The link points at a real file inside the tree, so a copy that followed links would produce a
  // link.json with content.
  fs::create_symlink(dir / "src/a.json", dir / "src/link.json");
  // 0640 differs from the usual default of 0644, so finding it on the copy shows that the mode was
  // carried over.
  fs::permissions(dir / "src/a.json", fs::perms(0640));
  ASSERT_TRUE(copy_directory(dir / "src", dir / "copy"));
  EXPECT_EQ(read_text_file(dir / "copy/a.json"), "a");
  EXPECT_EQ(read_text_file(dir / "copy/deep/er/b.png"), "b");
  // symlink_status looks at the entry itself. A plain exists follows links and would report a
  // copied link with a missing target as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "copy/link.json")));
  EXPECT_EQ(fs::status(dir / "copy/a.json").permissions(), fs::perms(0640));

  // The target directory is made before the source is read, so a failed copy still leaves an empty
  // directory. Callers must go by the result and not by whether the target exists.
  const auto missing = copy_directory(dir / "absent", dir / "empty");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().detail().starts_with("Failed to read preview state: "));
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
}

}  // namespace
}  // namespace tessarine::pdf::preview
