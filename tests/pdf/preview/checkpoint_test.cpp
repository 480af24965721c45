// Loading and checking preparation checkpoints, the resolved Markdown beside them, and the
// summaries of sessions still being prepared.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_summary.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::write_text_file;

// The same id serves as the session directory's key, the conversion id and the history id, so a
// loaded checkpoint agrees with the directory it was found in unless a test changes one of them.
constexpr const char* kId = "4b0ed4a4-8d6f-4f43-9a8e-3c6f0a1b2c3d";

// Each test starts with an empty store and a pending conversion in memory. Nothing is on disk
// until a test calls write(), which puts the checkpoint under the name the loader reads, so a test
// can alter any field first.
class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = store_.session_dir(kId);
    pending_.conversion_id = kId;
    // This differs from `dir_` on purpose: a loaded checkpoint must name the directory it was
    // found in, not the one it was saved with.
    pending_.temp_path = "/elsewhere/ran/here";
    pending_.ebook_title = "Book";
    pending_.source_pdf_path = (store_.home.home() / "book.pdf").string();
    // Both ends count, so pages 5 to 12 make 12 - 5 + 1 = 8 pages, the number the summary test
    // expects.
    pending_.start_page = 5;
    pending_.end_page = 12;
  }
  void write(const PreparingPreviewCheckpoint& checkpoint) {
    write_text_file(dir_ / "pending_conversion.json", to_json(checkpoint)->dump(2));
  }
  // The state after the OCR answer has been worked up: formulas and a history id are set, and
  // `raw_ocr` stays empty. Tests of the earlier state set it themselves.
  PreparingPreviewCheckpoint processed() {
    PreparingPreviewCheckpoint checkpoint;
    checkpoint.pending = pending_;
    checkpoint.formulas = {{"x^2", true}};
    checkpoint.history_id = kId;
    return checkpoint;
  }

  testing::PreviewStoreTest store_;
  fs::path dir_;
  PendingConversion pending_;
};

// Each change spoils one field of a checkpoint that otherwise loads, so the refusal can only come
// from that field. All five share one message, hence the case name in the failure output.
TEST_F(CheckpointTest, LoadingChecksIdentityVersionAndRange) {
  using Change = std::function<void(PreparingPreviewCheckpoint&)>;
  struct Case {
    const char* name;
    Change change;
  };
  const Case cases[] = {
      {"foreign id", [](auto& c) { c.pending.conversion_id = "x"; }},
      {"version 2", [](auto& c) { c.schema_version = 2; }},
      {"start page 0", [](auto& c) { c.pending.start_page = 0; }},
      {"end before start", [](auto& c) { c.pending.end_page = 4; }},
      {"empty history id", [](auto& c) { c.history_id.clear(); }},
  };
  for (const Case& c : cases) {
    auto checkpoint = processed();
    c.change(checkpoint);
    write(checkpoint);
    EXPECT_EQ(load_preparing_checkpoint_at(dir_, kId).error().display(),
              "Processing error: OCR checkpoint identity or version mismatch")
        << c.name;
  }
  write(processed());
  auto loaded = load_preparing_checkpoint_at(dir_, kId);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->pending.temp_path, dir_);  // found here, recovered here
  EXPECT_EQ(loaded->formulas.size(), 1u);

  // Erasing the key from the JSON is the only way to get this file, because to_json writes the
  // field. A missing field is reported as damage, not as a mismatch of identity or version.
  auto without_formulas = nlohmann::json::parse(to_json(processed())->dump());
  without_formulas.erase("formulas");
  write_text_file(dir_ / "pending_conversion.json", without_formulas.dump());
  EXPECT_EQ(load_preparing_checkpoint_at(dir_, kId).error().display(),
            "Parse Error: Saved OCR checkpoint is damaged. The saved files have been kept; "
            "contact support before converting again.");
  fs::remove(dir_ / "pending_conversion.json");
  EXPECT_TRUE(load_preparing_checkpoint_at(dir_, kId).error().display().starts_with(
      "File operation error: Failed to read OCR checkpoint: "));
}

TEST_F(CheckpointTest, ResolvedMarkdownAndPreparationStateComeFromTheSessionDirectory) {
  write(processed());
  auto checkpoint = *load_preparing_checkpoint_at(dir_, kId);
  // The star opens the result, which must be a success; what is false is the optional inside. No
  // resolved Markdown yet is a normal state and not an error.
  EXPECT_FALSE(*load_resolved_checkpoint(checkpoint));
  write_text_file(dir_ / "resolved_content.md", "# Resolved");
  EXPECT_EQ((*load_resolved_checkpoint(checkpoint))->markdown_content, "# Resolved");

  EXPECT_TRUE(*needs_preview_preparation(kId));
  fs::create_directory(dir_ / "session.json");  // anything of that name
  EXPECT_FALSE(*needs_preview_preparation(kId));
  // There is no star here: for this id the call itself fails, whereas above it succeeds with the
  // value false.
  EXPECT_FALSE(needs_preview_preparation("nope"));
}

TEST_F(CheckpointTest, PreparingSummariesReportALostPageCopyAsCorrupt) {
  fs::create_directories(dir_);
  auto raw = processed();
  raw.formulas.clear();
  // An OCR answer that is present, even with no pages, means the work still to come needs the copy
  // of the selected pages. Without selected-pages.pdf the session is Corrupt, with it Preparing;
  // once `raw_ocr` is reset further down, the copy may be gone.
  raw.raw_ocr = ocr::mistral_ocr::MistralOcrResponse{};
  raw.pending.temp_path = dir_;
  write_text_file(store_.home.home() / "book.pdf", "%PDF");

  auto summary = summary_from_checkpoint(raw);
  EXPECT_EQ(summary.status, PreviewStatus::Corrupt);
  EXPECT_EQ(summary.page_count, 8u);
  EXPECT_EQ(summary.first_source_page, 5u);
  EXPECT_EQ(summary.cover_default_directory, store_.home.home().string());
  write_text_file(dir_ / "selected-pages.pdf", "%PDF");
  EXPECT_EQ(summary_from_checkpoint(raw).status, PreviewStatus::Preparing);
  fs::remove(dir_ / "selected-pages.pdf");
  raw.raw_ocr.reset();
  EXPECT_EQ(summary_from_checkpoint(raw).status, PreviewStatus::Preparing);
}

TEST_F(CheckpointTest, ProcessedCheckpointsAreWrittenFromThePendingConversion) {
  pending_.temp_path = dir_;
  EXPECT_EQ(persist_preparing_checkpoint(kId, {}, false, kId).error().display(),
            "Not Found: Pending conversion was not found");
  auto checkpoint = processed();
  checkpoint.pending.temp_path = dir_;
  // Restoring registers the pending conversion in memory, where persist_preparing_checkpoint looks
  // it up by id. Without this step the call fails with "Not Found", as it did above.
  restore_preparing_checkpoint(checkpoint);
  auto written = persist_preparing_checkpoint(kId, {{"y", false}}, true, kId);
  ASSERT_TRUE(written) << written.error().display();
  auto loaded = *load_preparing_checkpoint_at(dir_, kId);
  EXPECT_FALSE(loaded.raw_ocr);
  EXPECT_TRUE(loaded.render_formulas);
  // The formulas come from the call's argument, not from the restored checkpoint, which held
  // "x^2".
  EXPECT_EQ(loaded.formulas, (std::vector<ExtractedFormula>{{"y", false}}));
  EXPECT_EQ(loaded.created_at, loaded.updated_at);
}

TEST(SessionSummaryTest, CoverChooserStartsWhereThePicturesAre) {
  testing::PreviewStoreTest store;
  const std::string id = store.write_session(testing::pages_of({"a"}));
  const fs::path dir = store.session_dir(id);
  auto manifest = *load_manifest(id);
  manifest.source_pdf_path = (store.home.home() / "book.pdf").string();
  // A file that is no picture does not make `images` the starting folder, so the folder of the
  // source PDF is used. A picture counts whatever the case of its extension, and with neither a
  // picture nor an existing source folder there is no default.
  write_text_file(dir / "images" / "notes.txt", "x");
  EXPECT_EQ(summary_from_manifest(manifest, true)->cover_default_directory,
            store.home.home().string());
  write_text_file(dir / "images" / "figure-01.PNG", "x");
  EXPECT_EQ(summary_from_manifest(manifest, true)->cover_default_directory,
            (dir / "images").string());
  fs::remove(dir / "images" / "figure-01.PNG");
  manifest.source_pdf_path = "/no/such/folder/book.pdf";
  EXPECT_FALSE(summary_from_manifest(manifest, true)->cover_default_directory);

  // A cover outside the session never reaches the summary.
  write_text_file(dir.parent_path() / "secret.png", "x");
  // Joined to the session directory, this path leads to the file just written, so it is refused
  // for leaving the session and not because nothing is there.
  manifest.cover_file = "../secret.png";
  EXPECT_FALSE(summary_from_manifest(manifest, true)->cover_data_url);
  write_text_file(dir / "cover" / "cover.png", "PNG");
  manifest.cover_file = "cover/cover.png";
  // UE5H is the Base64 form of the three bytes "PNG"; the file's content is passed on without
  // being decoded as an image.
  EXPECT_EQ(summary_from_manifest(manifest, true)->cover_data_url, "data:image/png;base64,UE5H");
  EXPECT_FALSE(summary_from_manifest(manifest, false)->cover_data_url);
}

}  // namespace
}  // namespace tessarine::pdf::preview
