// The preview store's root, its durable JSON writer and the raw OCR checkpoint.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "infrastructure/json_strict.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/store_files.hpp"
#include "support/fresh_data_home.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

using infrastructure::AppErrorKind;
namespace fs = std::filesystem;

// Looks only at the direct entries of dir, so a caller must pass the directory that would hold the
// writer's temporary file, which is the target's parent. The match is on the name prefix alone: if
// the writer's naming changed, the checks that use this would pass without proving anything. A
// directory that does not exist makes the iterator throw, which fails the test.
bool has_temp_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".tmp")) {
      return true;
    }
  }
  return false;
}

TEST(PreviewSessionsDirTest, FollowsTheDataDirectoryThenTheHomeThenTheWorkingDirectory) {
  testing::FreshDataHome home;
  EXPECT_EQ(preview_sessions_dir(),
            home.data_dir() / "Halvenor" / "Tessarine" / "preview_sessions");
  EXPECT_FALSE(fs::exists(home.data_dir() / "Halvenor"));  // creates nothing

  testing::ScopedEnv env;
  // With both variables gone there is no base directory to build on, so the result also drops the
  // Halvenor/Tessarine levels and sits directly under the working directory.
  env.unset("XDG_DATA_HOME").unset("HOME");
  EXPECT_EQ(preview_sessions_dir(), fs::current_path() / "preview_sessions");
}

TEST(WriteJsonAtomicTest, WritesPrettyJsonDurablyAndPrivately) {
  testing::TempDir dir;
  const fs::path target = dir / "a" / "b" / "record.json";
  // ordered_json keeps insertion order, while plain json sorts its keys. Putting zeta before alpha
  // therefore shows that the writer does not sort.
  nlohmann::ordered_json value;
  value["zeta"] = 1;
  value["alpha"] = {{"text", "caf\xC3\xA9"}, {"list", {1, 2}}};
  ASSERT_TRUE(write_json_atomic(target, value));
  EXPECT_EQ(testing::read_text_file(target),
            "{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"text\": \"caf\xC3\xA9\",\n    \"list\": [\n"
            "      1,\n      2\n    ]\n  }\n}");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(has_temp_file(target.parent_path()));

  // Replaces an existing file.
  ASSERT_TRUE(write_json_atomic(target, nlohmann::ordered_json::array()));
  // The new text is much shorter than the old one, so leftover bytes would show here.
  EXPECT_EQ(testing::read_text_file(target), "[]");
}

TEST(WriteJsonAtomicTest, FailuresKeepThePreviousFileAndLeaveNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir / "record.json";
  ASSERT_TRUE(write_json_atomic(target, {{"kept", true}}));
  const std::string before = testing::read_text_file(target);

  // Text that is not UTF-8 cannot be written as JSON.
  const auto bad = write_json_atomic(target, {{"text", std::string("\xFF")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppErrorKind::Internal);
  EXPECT_TRUE(bad.error().detail().starts_with("Failed to serialize preview data: "));
  EXPECT_EQ(testing::read_text_file(target), before);
  EXPECT_FALSE(has_temp_file(dir.path()));

  // A directory in the target's place refuses the rename.
  fs::create_directory(dir / "taken.json");
  // The new content is valid, so this failure comes only when the finished file should take the
  // target's name. That is the point where a temporary file could be left behind.
  const auto taken = write_json_atomic(dir / "taken.json", {{"a", 1}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), AppErrorKind::FileOperation);
  EXPECT_TRUE(taken.error().detail().starts_with("Failed to persist preview data: "));
  EXPECT_FALSE(has_temp_file(dir.path()));

  // A file where a parent directory should be.
  const auto blocked = write_json_atomic(dir / "record.json" / "inner.json", {{"a", 1}});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().detail().starts_with("Failed to create preview directory: "));

  // A bare file name has an empty parent path. The writer refuses it instead of falling back on
  // the working directory.
  const auto bare = write_json_atomic("record.json", {{"a", 1}});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), infrastructure::AppError::file_operation("Invalid preview output path"));
}

TEST(RawOcrCheckpointTest, HoldsThePendingConversionAndTheReadingInOrder) {
  testing::TempDir dir;
  // The author is absent and the markdown is empty, so the comparison with the restored value also
  // covers those two states.
  const PendingConversion pending{
      .is_sample = true,
      .conversion_id = "6f1c0b8e-8a55-4c55-9d3b-1f0b7f0d2a10",
      .temp_path = dir.path(),
      .markdown_content = "",
      .ebook_title = "A Book",
      .ebook_author = std::nullopt,
      .source_pdf_path = "/books/a.pdf",
      .start_page = 2,
      .end_page = 4,
      .credit_job_id = "job-42",
  };
  ocr::mistral_ocr::MistralOcrResponse reading;
  reading.pages.push_back({.index = 0, .markdown = "Hello", .images = {}, .dimensions = {}});
  // The first page has neither images nor dimensions and this one has both, so the round trip
  // covers optional parts that are set and unset.
  reading.pages.push_back(
      {.index = 1,
       .markdown = "World",
       .images = {{.id = "img-0",
                   .top_left_x = 1,
                   .top_left_y = 2,
                   .bottom_right_x = 3,
                   .bottom_right_y = 4,
                   .image_base64 = std::nullopt}},
       .dimensions = ocr::dto::OcrPageDimensions{.width = 100, .height = 200, .dpi = 72}});

  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(
      persist_raw_ocr_checkpoint(pending, reading, "6f1c0b8e-8a55-4c55-9d3b-1f0b7f0d2a10", true));
  const auto after = std::chrono::system_clock::now();

  const std::string text = testing::read_text_file(dir / kCheckpointFileName);
  const auto parsed = infrastructure::parse_json_strict(text);
  ASSERT_TRUE(parsed) << parsed.error();
  std::vector<std::string> keys;
  // A second parse is needed because the strict one yields plain json, whose keys come out sorted
  // and say nothing about their order in the file.
  const auto in_order = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : in_order.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema_version", "pending", "formulas", "render_formulas",
                                      "history_id", "created_at", "updated_at", "raw_ocr"}));
  EXPECT_EQ((*parsed)["schema_version"], 1);
  EXPECT_EQ((*parsed)["formulas"], nlohmann::json::array());
  EXPECT_EQ((*parsed)["render_formulas"], true);
  EXPECT_EQ((*parsed)["history_id"], "6f1c0b8e-8a55-4c55-9d3b-1f0b7f0d2a10");
  EXPECT_EQ((*parsed)["created_at"], (*parsed)["updated_at"]);
  const auto stamp = (*parsed)["created_at"].get<std::int64_t>();
  // The stamp holds whole seconds, so both bounds are cut to seconds as well. With a start at 10.9
  // s, a stamp of 10 is right, yet it would fail against the uncut time.
  EXPECT_GE(stamp,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE(stamp,
            std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());

  const auto restored = pending_conversion_from_json((*parsed)["pending"]);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, pending);
  // The stored reading goes back to text and through the OCR response reader, which shows that the
  // checkpoint keeps it in a form that reader accepts.
  const auto raw = ocr::mistral_ocr::read_mistral_ocr_response((*parsed)["raw_ocr"].dump());
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(*raw, reading);
  EXPECT_FALSE(text.ends_with("\n"));
}

// raw_ocr is never set here, and the key must then be missing altogether. This differs from the
// manifest, where an absent optional value is written as null.
TEST(RawOcrCheckpointTest, AProcessedCheckpointLeavesTheRawReadingOut) {
  PreparingPreviewCheckpoint checkpoint;
  checkpoint.pending.conversion_id = "c";
  checkpoint.formulas.push_back({.latex = "x^2", .is_block = true});
  checkpoint.history_id = "h";
  const auto value = to_json(checkpoint);
  ASSERT_TRUE(value) << value.error().display();
  EXPECT_FALSE(value->contains("raw_ocr"));
  EXPECT_EQ((*value)["formulas"].size(), 1u);
}

}  // namespace
}  // namespace tessarine::pdf::preview
