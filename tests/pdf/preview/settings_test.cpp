// The settings panel: validation of title, author, style and chapters, and the cover.
#include <gtest/gtest.h>

#include <webp/encode.h>

#include <filesystem>
#include <functional>
#include <string>

#include "converter/image_codec.hpp"
#include "pdf/preview/preview_settings.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
namespace codec = converter::image_codec;
using tessarine::testing::read_text_file;
using tessarine::testing::write_text_file;

// Sends update_preview_settings complete requests for a stored session and checks the answer, the
// manifest and the cover directory on disk. The fixture writes the session and request() gives a
// request that is accepted as it stands, so a test changes just the part it is about. The helper
// here makes a small grey picture with a buffer of width times height times bytes per pixel, which
// the cover tests encode into real files. The last test covers the step before all this, reading a
// request from JSON.
codec::Image picture(codec::PixelLayout layout) {
  codec::Image image{.width = 4, .height = 3, .layout = layout, .pixels = {}};
  image.pixels.assign(4 * 3 * codec::bytes_per_pixel(layout), 0x80);
  return image;
}

// The session has three pages: page 0 with one block, page 1 with two and page 2 with one but
// excluded. Valid chapter targets are therefore 0/0, 1/0, 1/1 and 2/0.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pages = testing::pages_of({"one", "two", "three"});
    // Gives page 1 a second block, so that chapters can also be sorted within a page.
    pages[1].blocks.push_back(testing::paragraph(1, 1, "two b"));
    pages[2].excluded = true;
    id_ = store_.write_session(std::move(pages));
    dir_ = store_.session_dir(id_);
  }

  // Author, cover path and chapters keep their defaults, and the title is the one value that
  // validation demands here.
  UpdatePreviewSettingsRequest request() {
    UpdatePreviewSettingsRequest r;
    r.session_id = id_;
    r.title = "Title";
    return r;
  }
  static PreviewChapter chapter(std::uint64_t page, std::uint64_t order, std::uint8_t level = 1,
                                std::string title = "Chapter") {
    // The block order is wrong on purpose. The target is found through the page index and the
    // block id, and the stored order has to come from the block itself.
    return {.block_order = 99,
            .id = "c" + std::to_string(page) + std::to_string(order),
            .page_index = page,
            .block_id = "page-" + std::to_string(page) + "-block-" + std::to_string(order),
            .title = std::move(title),
            .level = level};
  }
  // Turns success into an empty string, so one column in a table can express both outcomes.
  std::string error_of(UpdatePreviewSettingsRequest r) {
    const auto answer = update_preview_settings(std::move(r));
    return answer ? "" : answer.error().display();
  }

  testing::PreviewStoreTest store_;
  std::string id_;
  fs::path dir_;
};

// Each row changes one accepted request. The rows with two mistakes pin down which one is
// reported, since the user sees a single message.
TEST_F(SettingsTest, RequestsAreValidatedBeforeAnythingIsWritten) {
  using Change = std::function<void(UpdatePreviewSettingsRequest&)>;
  const std::string t250(250, 'x');
  // "é" takes two bytes in UTF-8, so this title is 500 bytes but 250 characters. It is accepted,
  // which shows that the limit counts characters.
  std::string wide250;
  for (int i = 0; i < 250; ++i)
    wide250 += "é";
  struct Case {
    const char* name;
    Change change;
    const char* error;  // empty: accepted
  };
  // The length is measured before trimming: two spaces and 249 letters make 251 and are refused,
  // though 249 would remain. The font family is checked before the size, and a chapter's level
  // before its target, so chapter(9, 9, 4) reports the level although page 9 does not exist. An
  // excluded page is a valid target. The GIF is refused by its name; the file does not exist, yet
  // the message is about the format.
  const Case cases[] = {
      {"250 characters", [&](auto& r) { r.title = wide250; }, ""},
      {"251 characters", [&](auto& r) { r.title = t250 + "y"; },
       "Bad Request: Book title must be 250 characters or fewer"},
      {"251 as sent", [&](auto& r) { r.title = "  " + std::string(249, 'x'); },
       "Bad Request: Book title must be 250 characters or fewer"},
      {"blank title", [](auto& r) { r.title = " \t "; }, "Bad Request: Book title is required"},
      {"long author", [&](auto& r) { r.author = t250 + "y"; },
       "Bad Request: Book author must be 250 characters or fewer"},
      {"font size 105", [](auto& r) { r.style.font_size = 105; },
       "Bad Request: Unsupported font size"},
      {"line height 1.5", [](auto& r) { r.style.line_height = 1.5f; },
       "Bad Request: Unsupported line height"},
      {"family Serif", [](auto& r) { r.style.font_family = "Serif"; },
       "Bad Request: Unsupported font family"},
      {"family first",
       [](auto& r) {
         r.style.font_family = "x";
         r.style.font_size = 1;
       },
       "Bad Request: Unsupported font family"},
      {"level 4 before target", [](auto& r) { r.chapters = {chapter(9, 9, 4)}; },
       "Bad Request: Chapter level must be between 1 and 3"},
      {"no such block", [](auto& r) { r.chapters = {chapter(0, 1)}; },
       "Bad Request: Invalid chapter target"},
      {"blank chapter title", [](auto& r) { r.chapters = {chapter(0, 0, 1, " ")}; },
       "Bad Request: Invalid chapter target"},
      {"same block twice",
       [](auto& r) {
         r.chapters = {chapter(0, 0), chapter(0, 0, 2)};
       },
       "Bad Request: A block can only be one chapter"},
      {"excluded page", [](auto& r) { r.chapters = {chapter(2, 0)}; }, ""},
      {"gif cover", [](auto& r) { r.cover_path = "/nowhere/cover.gif"; },
       "Bad Request: Unsupported cover image format"},
  };
  for (const Case& c : cases) {
    auto manifest_before = *load_manifest(id_);
    auto r = request();
    c.change(r);
    EXPECT_EQ(error_of(r), c.error) << c.name;
    // An accepted row has changed the session, so the earlier manifest is put back and the next
    // row starts from the same state.
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(save_manifest(manifest_before));
    } else {
      // Compares the whole manifest, so a partly applied request would show up as well.
      EXPECT_EQ(*load_manifest(id_), manifest_before) << c.name;
    }
  }
}

// Covers what happens to accepted values on their way into the manifest.
TEST_F(SettingsTest, AcceptedSettingsAreTrimmedSortedAndStamped) {
  auto r = request();
  r.title = "  A Title ";
  // An author of nothing but spaces is stored as no author, whereas a blank title is an error.
  r.author = "   ";
  r.style = {"monospace", 120, 2.0f};
  // Given in the order 1/1, 0/0, 1/0 and expected back as 0/0, 1/0, 1/1: by page first, then by
  // block within the page.
  r.chapters = {chapter(1, 1, 2, " Later "), chapter(0, 0), chapter(1, 0, 3)};
  auto summary = update_preview_settings(r);
  ASSERT_TRUE(summary) << summary.error().display();
  const auto manifest = *load_manifest(id_);
  EXPECT_EQ(manifest.title, "A Title");
  EXPECT_FALSE(manifest.author);
  EXPECT_EQ(manifest.style, r.style);
  ASSERT_EQ(manifest.chapters.size(), 3u);
  EXPECT_EQ(manifest.chapters[0].block_id, "page-0-block-0");
  EXPECT_EQ(manifest.chapters[1].block_id, "page-1-block-0");
  EXPECT_EQ(manifest.chapters[2].block_id, "page-1-block-1");
  EXPECT_EQ(manifest.chapters[2].block_order, 1u);  // the stale 99 is replaced
  // Trimming applies to the book's title and author. A chapter title keeps its spaces, although
  // one made of spaces alone is refused.
  EXPECT_EQ(manifest.chapters[2].title, " Later ");
  // The value comes from the clock, so a lower bound is all that can be checked.
  EXPECT_GT(manifest.updated_at, 1'700'000'000);
  EXPECT_EQ(summary->chapters, manifest.chapters);

  auto manifest_finalizing = manifest;
  // Even a request without a single mistake is refused while the session has this status.
  manifest_finalizing.status = PreviewStatus::Finalizing;
  ASSERT_TRUE(save_manifest(manifest_finalizing));
  EXPECT_EQ(error_of(request()), "Bad Request: Preview session is not editable");
}

// The three covers are set on one session in turn, so what an earlier one leaves behind is part of
// the test.
TEST_F(SettingsTest, CoversAreReencodedReplacedAndRemoved) {
  tessarine::testing::TempDir chosen;
  // The capital letters matter: the extension is recognised in any case and the stored file is
  // still named cover.jpg.
  write_text_file(chosen / "photo.JPEG",
                  *codec::encode_jpeg(picture(codec::PixelLayout::Rgb8), 90));
  write_text_file(chosen / "art.png", *codec::encode_png(picture(codec::PixelLayout::Rgba8)));
  {
    const auto rgba = picture(codec::PixelLayout::Rgba8);
    std::uint8_t* out = nullptr;
    // The stride is in bytes: 4 pixels of 4 bytes make 16. The encoder allocates the output, so
    // the bytes are copied into a string first and then released with WebPFree.
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.pixels.data(), 4, 3, 16, &out);
    write_text_file(chosen / "web.webp", std::string(reinterpret_cast<char*>(out), size));
    WebPFree(out);
  }

  struct Case {
    const char* file;
    const char* cover_file;
    codec::ImageFormat stored_as;
  };
  // WebP is stored as PNG, so the last two rows write the same file. The JPEG comes first, which
  // leaves cover.jpg beside cover.png for the checks after the loop.
  for (const Case& c : {Case{"photo.JPEG", "cover/cover.jpg", codec::ImageFormat::Jpeg},
                        Case{"web.webp", "cover/cover.png", codec::ImageFormat::Png},
                        Case{"art.png", "cover/cover.png", codec::ImageFormat::Png}}) {
    auto r = request();
    r.cover_path = (chosen / c.file).string();
    auto summary = update_preview_settings(r);
    ASSERT_TRUE(summary) << c.file << ": " << summary.error().display();
    EXPECT_EQ(load_manifest(id_)->cover_file, c.cover_file);
    const std::string stored = read_text_file(dir_ / c.cover_file);
    // Looks at the stored bytes, because a file that was merely copied under a new name would pass
    // a check of the name.
    EXPECT_EQ(codec::guess_format(stored), c.stored_as);
    EXPECT_EQ(codec::decode_image(stored)->width, 4u);
    ASSERT_TRUE(summary->cover_data_url);
    EXPECT_TRUE(summary->cover_data_url->starts_with("data:image/"));
  }
  // The earlier file of the other name stays; no temporary file does.
  EXPECT_TRUE(fs::exists(dir_ / "cover" / "cover.jpg"));
  // Counts cover.jpg and cover.png; a temporary file left behind would be a third entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "cover"), fs::directory_iterator()), 2);

  // Removing wins over a path given at the same time, and deletes only the named file.
  auto remove = request();
  remove.remove_cover = true;
  remove.cover_path = (chosen / "photo.JPEG").string();
  ASSERT_TRUE(update_preview_settings(remove));
  EXPECT_FALSE(load_manifest(id_)->cover_file);
  EXPECT_FALSE(fs::exists(dir_ / "cover" / "cover.png"));
  EXPECT_TRUE(fs::exists(dir_ / "cover" / "cover.jpg"));

  // A manifest that names any other file never makes the store delete it.
  write_text_file(dir_ / "pages" / "keep.txt", "keep");
  auto manifest = *load_manifest(id_);
  manifest.cover_file = "pages/keep.txt";
  ASSERT_TRUE(save_manifest(manifest));
  // Removal works from the file name in the manifest, and here that name points into the pages
  // directory. The name is cleared from the manifest while the file stays.
  ASSERT_TRUE(update_preview_settings(remove));
  EXPECT_TRUE(fs::exists(dir_ / "pages" / "keep.txt"));
  EXPECT_FALSE(load_manifest(id_)->cover_file);
}

// Each of these files has a supported extension, so the refusal has to come from reading the file.
TEST_F(SettingsTest, UnusableCoversAreRefusedWithTheirReason) {
  tessarine::testing::TempDir chosen;
  // A PNG header claiming 20000 x 20000 pixels: refused from the header, nothing decoded.
  std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x4e\x20\0\0\x4e\x20\x08\x06\0\0\0", 29);
  huge += std::string(64, '\0');
  write_text_file(chosen / "huge.png", huge);
  // PNG data under a JPEG name: the extension sets which format is expected, and the content is
  // held to it.
  write_text_file(chosen / "named.jpg", *codec::encode_png(picture(codec::PixelLayout::Rgb8)));
  write_text_file(chosen / "broken.png", "\x89PNG\r\n\x1a\n garbage");

  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {(chosen / "huge.png").string(),
       "Bad Request: Cover image is too large: 20000 x 20000 pixels (at most 100 megapixels)"},
      {(chosen / "named.jpg").string(),
       "File operation error: Failed to open cover image: the file is not a JPEG image"},
      {(chosen / "missing.png").string(),
       "File operation error: Failed to open cover image: No such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = request();
    r.cover_path = c.path;
    EXPECT_EQ(error_of(r), c.error);
  }
  auto r = request();
  r.cover_path = (chosen / "broken.png").string();
  // The rest of the message is the decoder's own wording, so just the start is fixed.
  EXPECT_TRUE(error_of(r).starts_with("File operation error: Failed to open cover image: "));
  // Checked after all four refusals, so a cover left by one of them would show here.
  EXPECT_FALSE(load_manifest(id_)->cover_file);
  EXPECT_FALSE(fs::exists(dir_ / "cover" / "cover.png"));
}

// Null stands for no author and no cover, and a missing remove_cover reads as false.
TEST(SettingsRequestTest, ReadsTheCommandForm) {
  auto request = settings_request_from_json(nlohmann::json::parse(
      R"({"session_id":"s","title":"T","author":null,"chapters":[],)"
      R"("style":{"font_family":"serif","font_size":100,"line_height":1.6},"cover_path":null})"));
  ASSERT_TRUE(request) << request.error();
  EXPECT_FALSE(request->remove_cover);
  EXPECT_FALSE(request->author);
  // This request already fails while it is read and never reaches the checks of
  // update_preview_settings.
  EXPECT_FALSE(settings_request_from_json(nlohmann::json::parse(
      R"({"session_id":"s","title":"T","chapters":[],"style":{"font_family":"serif",)"
      R"("font_size":100000,"line_height":1.6}})")));
}

}  // namespace
}  // namespace tessarine::pdf::preview
