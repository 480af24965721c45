// Export of an edited preview: the Markdown assembled from the working copy, and the book the
// real EPUB builder makes of it, checked by epubcheck.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "epub_test_support.hpp"
#include "infrastructure/atomic_file.hpp"
#include "pdf/preview/export.hpp"
#include "pdf/preview/page_access.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/preview_settings.hpp"
#include "pdf/preview/session_files.hpp"
#include "support/formula_test_support.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::read_zip_entry;
using tessarine::testing::write_text_file;

// Ends every chapter heading in the assembled Markdown. A heading made of the marker alone has no
// title text, and the style sheet hides the second class.
constexpr const char* kMarker = "{.chapter-marker .preview-toc-anchor}";

// Both ids are derived from the position: chapter(1, 2, "T") gets the id "c-1-2" and points at
// "page-1-block-2". The book fixture numbers its blocks by the same pattern, so the two must
// change together.
PreviewChapter chapter(std::uint64_t page, std::uint64_t order, std::string title,
                       std::uint8_t level = 1) {
  return PreviewChapter{
      .block_order = order,
      .id = "c-" + std::to_string(page) + "-" + std::to_string(order),
      .page_index = page,
      .block_id = "page-" + std::to_string(page) + "-block-" + std::to_string(order),
      .title = std::move(title),
      .level = level};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- The assembled document ---------------------------------------------------------------

TEST(PreviewExportTest, TheDocumentOpensWithAnUntitledMarkerAndPutsChaptersBeforeTheirBlocks) {
  auto pages = testing::pages_of({"First words", "Second words"});
  // Level 2 becomes "##", and the spaces around the title are trimmed. The opening marker heading
  // comes on top of the chapters passed in.
  auto document = assemble_preview_document(pages, {chapter(0, 0, "  Start  ", 2)});
  ASSERT_TRUE(document) << document.error().display();
  EXPECT_EQ(document->markdown, std::string("# ") + kMarker + "\n\n## Start " + kMarker +
                                    "\n\n<p>First words</p>\n\n<p>Second words</p>\n\n");
}

TEST(PreviewExportTest, ChapterTitlesAreWrittenAsTextOnOneLine) {
  struct Case {
    const char* title;
    const char* heading_text;
  };
  // Characters with a meaning in Markdown or HTML get a backslash, which is doubled again in these
  // C++ literals: A_B is expected as A, backslash, underscore, B. A newline turns into a space,
  // since it would end the heading early.
  const Case cases[] = {
      {"A_B [1] #2", "A\\_B \\[1\\] \\#2"},
      {"back\\slash *star*", "back\\\\slash \\*star\\*"},
      {"two\nlines", "two lines"},
      {"keeps\rreturn", "keeps\rreturn"},
      {"<img src=x onerror=alert(1)> & <b>bold</b>",
       "\\<img src=x onerror=alert(1)\\> \\& \\<b\\>bold\\</b\\>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(escape_chapter_title(c.title), c.heading_text);
  }
}

TEST(PreviewExportTest, ExcludedPagesAndBlankBlocksLeaveNothingAndOrderComesFromTheRecords) {
  std::vector<PreviewPage> pages = testing::pages_of({"one", "two", "three"});
  pages[1].excluded = true;
  pages[2].blocks.push_back(testing::paragraph(2, 1, "after"));
  // The block on page 2 with order 1 now holds only whitespace, so it must vanish together with
  // the chapter that points at it.
  pages[2].blocks[1].export_html = " \n\t";
  // The block with order 1 is stored before the one with order 0, so output in storage order would
  // put "second block" ahead of "one".
  pages[0].blocks.insert(pages[0].blocks.begin(), testing::paragraph(0, 1, "second block"));
  std::swap(pages[0], pages[2]);  // stored out of order

  // The chapters are out of order as well. Only the last one points at a block that is exported,
  // so "Kept" is the single titled heading in the result.
  auto document = assemble_preview_document(
      pages,
      {chapter(1, 0, "On excluded page"), chapter(2, 1, "On blank block"), chapter(2, 0, "Kept")});
  ASSERT_TRUE(document) << document.error().display();
  EXPECT_EQ(document->markdown, std::string("# ") + kMarker +
                                    "\n\n<p>one</p>\n\n<p>second block</p>\n\n# Kept " + kMarker +
                                    "\n\n<p>three</p>\n\n");
}

TEST(PreviewExportTest, NothingToExportAndInlineImageDataAreRefused) {
  auto pages = testing::pages_of({"one"});
  // The block still has its text; excluding the only page is enough to leave nothing to export.
  pages[0].excluded = true;
  auto empty = assemble_preview_document(pages, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "Bad Request: Keep at least one page of content before exporting");

  pages[0].excluded = false;
  pages[0].blocks[0].export_html = "<p><img src=\"data:image/png;base64,AAAA\"></p>";
  auto inline_image = assemble_preview_document(pages, {});
  ASSERT_FALSE(inline_image);
  EXPECT_EQ(inline_image.error().display(),
            "Bad Request: Preview image data was not normalized before export");

  // Words about data URLs are text, not an image.
  const std::string prose =
      "<p>A data URL starts with data:image/png;base64 followed by the bytes: <code>&lt;img "
      "src=\"data:image/png;base64,iVBORw0KGgo=\"&gt;</code></p>";
  // The escaped "&lt;img" is no tag, so a plain search for "data:image" would wrongly refuse this
  // block. It has to come out unchanged.
  pages[0].blocks[0].export_html = prose;
  auto document = assemble_preview_document(pages, {});
  ASSERT_TRUE(document) << document.error().display();
  EXPECT_TRUE(contains(document->markdown, prose));
}

TEST(PreviewExportTest, PageFilesAreCleanedAsPreparationCleansOcrText) {
  auto pages = testing::pages_of({"one"});
  // Taking "<meta>" out of "<ifr<meta>ame" joins the halves into a new "<iframe". A single pass
  // would leave that behind, so the result must be clean after the joining too.
  pages[0].blocks[0].export_html =
      "<p onclick=\"steal()\">Clicked <ifr<meta>ame src=\"https://example.invalid/\"></iframe>"
      "words</p>";
  pages[0].blocks.push_back(testing::paragraph(0, 1, "gone"));
  // Nothing of this block survives the cleaning, so it is dropped like a blank one and adds no
  // empty lines to the Markdown.
  pages[0].blocks[1].export_html = "<script>alert(1)</script>";
  auto document = assemble_preview_document(pages, {});
  ASSERT_TRUE(document) << document.error().display();
  EXPECT_EQ(document->markdown, std::string("# ") + kMarker + "\n\n<p>Clicked words</p>\n\n");
}

// The editor's export form takes its marks off every image; a page never saved still has them
// from the preparation. Only images lose them, and only as markup: text about them stays.
TEST(PreviewExportTest, ImagesLoseTheEditorsMarksWhetherOrNotThePageWasSaved) {
  struct Case {
    const char* name;
    const char* stored;
    const char* exported;
  };
  // A mark goes together with the space before it, and the rest of the tag keeps its spelling,
  // quotes and letter case: "<IMG alt=A TABINDEX=0 src=..." becomes "<IMG alt=A src=...". The last
  // two rows must come out exactly as stored, because a removal by plain text search would damage
  // them.
  const Case cases[] = {
      {"as the preparation stores an image",
       R"(<p><img data-preview-image-id="page-0-block-0-image-0" tabindex="0" src="images/a.png" alt="A" /></p>)",
       R"(<p><img src="images/a.png" alt="A" /></p>)"},
      {"any letter case, unquoted, in any order",
       "<p>x <IMG alt=A TABINDEX=0 src='images/a.png' Data-Preview-Image-Id=\"i\"> y</p>",
       "<p>x <IMG alt=A src='images/a.png'> y</p>"},
      {"a repeated mark", R"(<p><img tabindex="0" tabindex="-1" src="images/a.png"></p>)",
       R"(<p><img src="images/a.png"></p>)"},
      {"text and code about the marks",
       R"(<p>Give <code>&lt;img tabindex="0" data-preview-x="1"&gt;</code> a tabindex="0".</p>)",
       R"(<p>Give <code>&lt;img tabindex="0" data-preview-x="1"&gt;</code> a tabindex="0".</p>)"},
      {"other elements keep theirs", R"(<p><a href="#n" tabindex="0">note</a></p>)",
       R"(<p><a href="#n" tabindex="0">note</a></p>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pages = testing::pages_of({"x"});
    pages[0].blocks[0].export_html = c.stored;
    auto document = assemble_preview_document(pages, {});
    ASSERT_TRUE(document) << document.error().display();
    EXPECT_EQ(document->markdown, std::string("# ") + kMarker + "\n\n" + c.exported + "\n\n");
  }
}

TEST(PreviewExportTest, TheStyleSheetCarriesTheSessionTypography) {
  // The session's typography is the first line of the sheet and the rule that hides the markers is
  // the last.
  const std::string css = preview_style_sheet({"serif", 120, 2.0f});
  EXPECT_EQ(css.substr(0, css.find('\n')),
            "body { font-family: serif; font-size: 120%; line-height: 2.0; }");
  EXPECT_TRUE(css.ends_with(".preview-toc-anchor { display: none !important; }"));
  // The line height is written with one decimal. As a float, 1.6 is really about 1.60000002, and
  // those digits must not reach the style sheet; likewise 2 is written as "2.0".
  EXPECT_TRUE(contains(preview_style_sheet({"monospace", 90, 1.6f}), "line-height: 1.6;"));
}

// ---- The book -----------------------------------------------------------------------------

class PreviewBookTest : public ::testing::Test {
 protected:
  // Page 0 ends up as heading, kept and deleted paragraph, page 1 as heading, image and restored
  // paragraph, and page 2 as the single block "Gone". The edits go through the ordinary load and
  // save calls, so each test starts from a session as the editor would leave it.
  void SetUp() override {
    std::vector<PreviewPage> pages = testing::pages_of({"Kept paragraph", "Figure page", "Gone"});
    pages[0].blocks.insert(pages[0].blocks.begin(), heading(0, "Opening", 1));
    pages[0].blocks.push_back(testing::paragraph(0, 2, "Deleted paragraph"));
    pages[1].blocks[0] = heading(1, "Second part", 2);
    pages[1].blocks.push_back(image_block(1, 1));
    pages[1].blocks.push_back(testing::paragraph(1, 2, "Restored paragraph"));
    // Inserting the heading at the front leaves orders that no longer match the positions.
    // Renumbering repairs that and gives ids such as "page-0-block-1" for the kept paragraph, the
    // form that chapter() builds.
    for (PreviewPage& page : pages) {
      for (std::size_t i = 0; i < page.blocks.size(); ++i) {
        page.blocks[i].order = i;
        page.blocks[i].id =
            "page-" + std::to_string(page.page_index) + "-block-" + std::to_string(i);
      }
    }
    id_ = store_.write_session(pages);
    dir_ = store_.session_dir(id_);
    // The file name must match the src written by image_block.
    write_text_file(dir_ / "images" / "page-0001-img-0001.png",
                    tessarine::testing::formula_png(40, 30));

    // The editor's edits: a block deleted, another deleted and restored, a page excluded.
    edit(0, [](PreviewPage& page) { page.blocks[2].export_html = ""; });
    edit(1, [](PreviewPage& page) { page.blocks[2].export_html = ""; });
    // Deleting a block empties only its export form. The preview form stays and is the source for
    // restoring, and since edit loads the page again, this also shows that the preview form
    // survived the save before.
    edit(1, [](PreviewPage& page) { page.blocks[2].export_html = page.blocks[2].preview_html; });
    edit(2, [](PreviewPage& page) { page.excluded = true; });
  }

  // The level is needed both in the tags and in heading_level. The order 0 given here is
  // provisional, as SetUp renumbers the blocks afterwards.
  static PreviewBlock heading(std::uint64_t page, const std::string& text, std::uint8_t level) {
    PreviewBlock block = testing::paragraph(page, 0, text);
    block.kind = "heading";
    block.preview_html =
        "<h" + std::to_string(level) + ">" + text + "</h" + std::to_string(level) + ">";
    block.export_html = block.preview_html;
    block.heading_level = level;
    return block;
  }
  // The image path is fixed to the one file that SetUp writes, whatever page is passed.
  static PreviewBlock image_block(std::uint64_t page, std::uint64_t order) {
    PreviewBlock block = testing::paragraph(page, order, "Figure");
    block.kind = "image";
    block.preview_html = R"(<p><img src="images/page-0001-img-0001.png" alt="Figure" /></p>)";
    block.export_html = block.preview_html;
    return block;
  }

  // Loads the page, applies the change and saves it, so every call works on what the previous one
  // stored. A failed ASSERT leaves only this helper; the calling test goes on with the failure
  // recorded.
  template <class Change>
  void edit(std::uint64_t index, Change change) {
    SavePreviewPageRequest request{id_, *load_page_canonical(id_, index)};
    change(request.page);
    auto saved = save_preview_page(std::move(request));
    ASSERT_TRUE(saved) << saved.error().display();
  }

  // Title, author and style are the same for every caller, so tests can compare against them. The
  // angle brackets in the title are there for the file name check.
  void set_settings(std::vector<PreviewChapter> chapters, std::optional<std::string> cover) {
    UpdatePreviewSettingsRequest request{.session_id = id_,
                                         .title = "Edited <Book>",
                                         .author = "Ada Writer",
                                         .chapters = std::move(chapters),
                                         .style = {"sans-serif", 110, 1.8f},
                                         .cover_path = std::move(cover),
                                         .remove_cover = false};
    auto updated = update_preview_settings(std::move(request));
    ASSERT_TRUE(updated) << updated.error().display();
  }

  // Joins the chapter files into one text, so the tests need not know which file a paragraph
  // landed in.
  std::string chapter_files_text(const fs::path& book) {
    std::string all;
    for (const auto& entry : converter::epub_testing::read_zip_entries(book)) {
      if (entry.name.starts_with("OEBPS/chapter_")) {
        all += entry.data;
      }
    }
    return all;
  }

  testing::PreviewStoreTest store_;
  tessarine::testing::TempDir out_;
  std::string id_;
  fs::path dir_;
};

TEST_F(PreviewBookTest, TheBookReflectsTheEditsChaptersCoverAndTypography) {
  write_text_file(out_ / "front.png", tessarine::testing::formula_png(60, 90));
  // The first title holds markup that must end up as plain text. The third chapter points at page
  // 2, which SetUp excluded: the settings still accept it, but the book must not list it.
  set_settings({chapter(0, 0, "Opening <b>bold</b> & co"), chapter(1, 0, "Part A_B [1]", 2),
                chapter(2, 0, "On the excluded page")},
               (out_ / "front.png").string());

  auto finalized = finalize_preview(id_, (out_ / "books").string(), {});
  ASSERT_TRUE(finalized) << finalized.error().display();
  // Each angle bracket of the title turns into an underscore in the file name.
  EXPECT_EQ(finalized->filename, "Edited _Book_.epub");
  EXPECT_EQ(fs::path(finalized->file_path), out_ / "books" / finalized->filename);
  EXPECT_EQ(finalized->manifest.status, PreviewStatus::Exported);
  // The status is read from disk as well, since the returned manifest alone would not show that it
  // was saved.
  EXPECT_EQ(load_manifest(id_)->status, PreviewStatus::Exported);
  const fs::path book = finalized->file_path;

  const std::string chapters = chapter_files_text(book);
  EXPECT_TRUE(contains(chapters, "Kept paragraph"));
  EXPECT_TRUE(contains(chapters, "Restored paragraph"));
  // The words of the deleted block are still in its preview form, so finding them here would mean
  // that the book was built from the wrong field.
  EXPECT_FALSE(contains(chapters, "Deleted paragraph"));
  EXPECT_FALSE(contains(chapters, "Gone"));
  EXPECT_TRUE(contains(chapters, "<img"));
  EXPECT_FALSE(contains(chapters, "<b>bold</b>"));
  for (const auto& entry : converter::epub_testing::read_zip_entries(book)) {
    if (entry.name.starts_with("OEBPS/chapter_")) {
      EXPECT_EQ(converter::epub_testing::active_content(entry.data), std::nullopt) << entry.name;
    }
  }

  const std::string ncx = *read_zip_entry(book, "OEBPS/toc.ncx");
  // The title must be escaped for XML exactly once and carry no Markdown backslashes. The next
  // check, "A_B [1]", would fail if one were left over.
  EXPECT_TRUE(contains(ncx, "Opening &lt;b&gt;bold&lt;/b&gt; &amp; co")) << ncx;
  EXPECT_TRUE(contains(ncx, "Part A_B [1]"));
  EXPECT_FALSE(contains(ncx, "On the excluded page"));

  const std::string css = *read_zip_entry(book, "OEBPS/stylesheet.css");
  EXPECT_TRUE(
      contains(css, "body { font-family: sans-serif; font-size: 110%; line-height: 1.8; }"));
  EXPECT_TRUE(read_zip_entry(book, "OEBPS/cover.png"));
  // With a cover the title page is left out; the test without a cover checks the opposite pair.
  EXPECT_FALSE(read_zip_entry(book, "OEBPS/title.xhtml"));
  const std::string opf = *read_zip_entry(book, "OEBPS/content.opf");
  EXPECT_TRUE(contains(opf, "Ada Writer"));

  EXPECT_TRUE(fs::is_regular_file(dir_ / "content.md"));
  converter::epub_testing::expect_only_allowed_epubcheck_messages({book});
}

// A block whose OCR text left open an element that reads raw text (the preview's cleaning
// keeps those it does not list) must not turn the blocks after it into its text.
TEST_F(PreviewBookTest, AnOpenRawTextInABlockLeavesTheBlocksAfterItMarkup) {
  edit(0, [](PreviewPage& page) {
    // Five elements are opened and none is closed. An HTML parser treats what follows such a tag
    // as raw text, so the paragraphs after it would lose their markup. The tags have to go while
    // their words stay, whatever the letter case.
    page.blocks[1].export_html =
        "<p>Kept paragraph <title>a <XMP>b <noembed>c <noframes>d <plaintext>e</p>\n";
    // SetUp deleted this block. Giving it an export form again puts a paragraph directly after the
    // open elements.
    page.blocks[2].export_html = "<p>Following paragraph</p>\n";
  });
  auto finalized = finalize_preview(id_, (out_ / "books").string(), {});
  ASSERT_TRUE(finalized) << finalized.error().display();
  const std::string chapters = chapter_files_text(finalized->file_path);
  // The three checks reach further each time: the block itself, the next block on the same page,
  // and a block on the following page.
  EXPECT_TRUE(contains(chapters, "<p>Kept paragraph a b c d e</p>")) << chapters;
  EXPECT_TRUE(contains(chapters, "<p>Following paragraph</p>")) << chapters;
  EXPECT_TRUE(contains(chapters, "<p>Restored paragraph</p>")) << chapters;
  for (const auto& entry : converter::epub_testing::read_zip_entries(finalized->file_path)) {
    if (entry.name.starts_with("OEBPS/chapter_")) {
      // Chapter files are XHTML, so a single unclosed element would already make them invalid XML.
      EXPECT_EQ(converter::epub_testing::xml_error(entry.data), std::nullopt) << entry.name;
      EXPECT_EQ(converter::epub_testing::active_content(entry.data), std::nullopt) << entry.name;
    }
  }
  converter::epub_testing::expect_only_allowed_epubcheck_messages({finalized->file_path});
}

TEST_F(PreviewBookTest, WithoutACoverTheBookHasATitlePage) {
  set_settings({}, std::nullopt);
  auto finalized = finalize_preview(id_, (out_ / "books").string(), {});
  ASSERT_TRUE(finalized) << finalized.error().display();
  EXPECT_TRUE(read_zip_entry(finalized->file_path, "OEBPS/title.xhtml"));
  EXPECT_FALSE(read_zip_entry(finalized->file_path, "OEBPS/cover.png"));
}

TEST_F(PreviewBookTest, AFailedExportLeavesTheSessionReadyAndAnExportNeedsReady) {
  // Page 2 is excluded by SetUp, so excluding these two leaves no content at all.
  for (std::uint64_t index : {0u, 1u}) {
    edit(index, [](PreviewPage& page) { page.excluded = true; });
  }
  auto empty = finalize_preview(id_, (out_ / "books").string(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "Bad Request: Keep at least one page of content before exporting");
  EXPECT_EQ(load_manifest(id_)->status, PreviewStatus::Ready);
  // Neither the Markdown nor even the output folder may exist, which shows that the refusal comes
  // before anything is written.
  EXPECT_FALSE(fs::exists(dir_ / "content.md"));
  EXPECT_FALSE(fs::exists(out_ / "books"));

  // The status is set directly in the manifest, without a real export. The pages are still all
  // excluded, so getting this message instead of the one about missing content shows that the
  // status is checked first. The refusal must not reset it either: Finalizing stays Finalizing.
  for (PreviewStatus status : {PreviewStatus::Finalizing, PreviewStatus::Exported}) {
    auto manifest = *load_manifest(id_);
    manifest.status = status;
    ASSERT_TRUE(save_manifest(manifest));
    auto refused = finalize_preview(id_, (out_ / "books").string(), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Bad Request: Preview session is not ready to export");
    EXPECT_EQ(load_manifest(id_)->status, status);
  }
}

TEST_F(PreviewBookTest, AnInvalidChapterStopsTheExportBeforeAnythingChanges) {
  auto manifest = *load_manifest(id_);
  // Both chapters point at "page-0-block-0". They are written straight into the manifest and not
  // through set_settings, so it is the export itself that has to find the duplicate.
  manifest.chapters = {chapter(0, 0, "Fine"), chapter(0, 0, "Twice")};
  // Taken before the save, so the last check holds only if save_manifest keeps the time it is
  // given and the refused export does not write a new one.
  const std::int64_t before = manifest.updated_at;
  ASSERT_TRUE(save_manifest(manifest));
  auto refused = finalize_preview(id_, (out_ / "books").string(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Bad Request: A block can only be one chapter");
  EXPECT_EQ(load_manifest(id_)->status, PreviewStatus::Ready);
  EXPECT_EQ(load_manifest(id_)->updated_at, before);
}

}  // namespace
}  // namespace tessarine::pdf::preview
