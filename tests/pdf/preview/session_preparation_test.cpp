// Writing a new preview session from resolved Markdown: the page split at page markers, the
// blocks and their kinds, the automatic chapters, and the files the session leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/html_sanitizer.hpp"
#include "pdf/preview/preview_fixture.hpp"
#include "pdf/preview/session_files.hpp"
#include "pdf/preview/session_preparation.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf::preview {
namespace {

namespace fs = std::filesystem;
using tessarine::testing::read_text_file;
using tessarine::testing::write_text_file;

// Feeds Markdown to split_pages and page_blocks and compares the returned values with literals,
// then runs create_preview_session on a prepared directory and reads the result back from disk.
// The order follows the data: text is split into pages, a page into blocks, and the session tests
// see both steps together through the summary, the manifest and the page files. Most checks are
// tables whose rows hold an input and its expected result. The kId constant is both the name of
// the session directory and the conversion id, so the two uses have to stay equal for the files to
// be found.
constexpr const char* kId = "0d9c3a52-77e4-4a4b-9a0e-5b1f2f6e8c11";

// A marker carries a page number counted from zero, and the page gets that number plus one. Text
// after a marker is trimmed, while text without any marker is kept to the last space.
TEST(SplitPagesTest, PagesStartAtMarkersThatOpenALine) {
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<SplitPage> expected;
  };
  // Worked numbers: marker 4 gives page 5. 4294967296 is 2^32 and does not fit in 32 bits;
  // 4294967295 fits, but adding one would wrap to 0, so 4294967294 is the highest that yields a
  // page. A marker with an unusable number still ends the page before it: "lost" is dropped and
  // does not join "A". U+0661 is a digit in Unicode but not in ASCII, so it counts as unusable
  // too.
  const Case cases[] = {
      {"no marker: the whole text, untrimmed, as the first page",
       "intro\n\nbody  ",
       {{7, "intro\n\nbody  "}}},
      {"text before the first marker belongs to no page",
       "intro\n<!--TESSARINE_PAGE:4-->\nA\n<!--TESSARINE_PAGE:5-->\nB",
       {{5, "A"}, {6, "B"}}},
      {"a number beyond 32 bits yields no page, its text neither",
       "<!--TESSARINE_PAGE:1-->\nA\n<!--TESSARINE_PAGE:4294967296-->\nlost\n"
       "<!--TESSARINE_PAGE:3-->\nC",
       {{2, "A"}, {4, "C"}}},
      {"non-ASCII digits yield no page",
       "<!--TESSARINE_PAGE:0-->\nA\n<!--TESSARINE_PAGE:\u0661-->\nlost",
       {{1, "A"}}},
      {"the last 32-bit number cannot be shown one higher",
       "<!--TESSARINE_PAGE:4294967295-->\nlost\n<!--TESSARINE_PAGE:4294967294-->\nZ",
       {{4294967295u, "Z"}}},
      {"a marker inside a line is text",
       "<!--TESSARINE_PAGE:0-->\nA x <!--TESSARINE_PAGE:1-->\nB",
       {{1, "A x <!--TESSARINE_PAGE:1-->\nB"}}},
      {"an empty page is kept; order and repeats are kept",
       "<!--TESSARINE_PAGE:9-->\n \n<!--TESSARINE_PAGE:2-->\n\n  Y \n<!--TESSARINE_PAGE:2-->\nW",
       {{10, ""}, {3, "Y"}, {3, "W"}}},
  };
  for (const Case& c : cases) {
    // The 7 is the page number for text that has no marker. It is taken as given, not raised by
    // one, and the rows that do have a marker show no trace of it.
    EXPECT_EQ(split_pages(c.markdown, 7), c.expected) << c.name;
  }
}

// Compares just the first block of each text, because a row such as "## Head" followed by a list
// gives more than one.
TEST(PageBlocksTest, KindsTextsAndHeadingLevels) {
  struct Case {
    const char* markdown;
    std::string kind;
    std::string plain_text;
    // Set for headings alone; the other kinds are expected to hold nullopt, not 0.
    std::optional<std::uint8_t> heading_level;
  };
  // The kind depends on what the block contains, not just on its outer element. A paragraph that
  // is nothing but an image is an "image", yet one with words around the image stays a
  // "paragraph". A list with a heading in an item counts as a "heading" and takes that heading's
  // level, here 3. Plain text joins items and cells without a separator, so "one" and "two" become
  // "onetwo", and raw HTML adds nothing to it.
  const Case cases[] = {
      {"![Fig](images/a.png)", "image", "Fig", std::nullopt},
      {"Text with ![a](x.png) inline", "paragraph", "Text with a inline", std::nullopt},
      {"> quoted words", "paragraph", "quoted words", std::nullopt},
      {"```\ncode here\n```", "other", "code here", std::nullopt},
      {"---", "other", "", std::nullopt},
      {"<div>raw</div>", "other", "", std::nullopt},
      {"Title\nsecond line\n=====", "heading", "Title\nsecond line", 1},
      {"- item\n- ### Inside", "heading", "itemInside", 3},
      {"## Head\n\n- a", "heading", "Head", 2},
      {"| a |\n|---|\n| b |", "table", "ab", std::nullopt},
      {"1. one\n2. `two`", "list", "onetwo", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto blocks = page_blocks(c.markdown, 0).value();
    // Stops the test before blocks[0] is read from an empty vector.
    ASSERT_FALSE(blocks.empty()) << c.markdown;
    EXPECT_EQ(blocks[0].kind, c.kind) << c.markdown;
    EXPECT_EQ(blocks[0].plain_text, c.plain_text) << c.markdown;
    EXPECT_EQ(blocks[0].heading_level, c.heading_level) << c.markdown;
  }
}

// Ids are built from the page index passed in and the block's position, both counted from zero, so
// they change when blocks before them come or go.
TEST(PageBlocksTest, BlocksAreTopLevelElementsWithSafeTaggedHtml) {
  const auto blocks = page_blocks(
                          "# Start\n\nWords ![one](images/a.png) and ![two](images/b.png).\n\n"
                          "<script>alert(1)</script>\n\n***\n\n![](images/c.png)",
                          4)
                          .value();
  // Heading, paragraph, script element, rule and image. The script element loses its markup but
  // keeps its place as block 2; if it were dropped, the rule and the image would move up and get
  // other ids.
  ASSERT_EQ(blocks.size(), 5u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].id, "page-4-block-" + std::to_string(i));
    EXPECT_EQ(blocks[i].order, i);
    // A new block starts with the same HTML for preview and export.
    EXPECT_EQ(blocks[i].preview_html, blocks[i].export_html);
  }
  // The whole string is compared, attribute order included. Images are numbered within their
  // block, so the second one here is image-1 of block 1.
  EXPECT_EQ(blocks[1].preview_html,
            "<p>Words <img data-preview-image-id=\"page-4-block-1-image-0\" tabindex=\"0\" "
            "src=\"images/a.png\" alt=\"one\" /> and <img "
            "data-preview-image-id=\"page-4-block-1-image-1\" tabindex=\"0\" src=\"images/b.png\" "
            "alt=\"two\" />.</p>\n");
  EXPECT_EQ(blocks[2].preview_html.find("script"), std::string::npos) << blocks[2].preview_html;
  EXPECT_EQ(blocks[3].kind, "other");
  EXPECT_EQ(blocks[4].kind, "image");
  // The plain text of an image is its alt text. With an empty alt the block is still an "image",
  // just one without words.
  EXPECT_EQ(blocks[4].plain_text, "");
}

// Removing one tag can join the text on both sides into another, so a single pass is not enough.
// In "<ifr<meta>ame", taking out "<meta>" leaves "<iframe". The stored HTML has to be the point
// where another pass changes nothing.
TEST(PageBlocksTest, StoredHtmlIsWhatOneMorePassLeavesAndKeepsTheReadersWords) {
  struct Case {
    const char* markdown;
    const char* absent;  // markup that must be gone
    const char* kept;    // text that must stay
  };
  // The third row hides the slash of "text/html" behind the entity "&sol;", so the link target has
  // to be judged after decoding; the link goes and its words stay. In the last row the backslashes
  // make the angle brackets literal, and they must come out as "&lt;" and "&gt;" instead of
  // turning into a tag.
  const Case cases[] = {
      {"<figure>\n<ifr<meta>ame src=\"https://example.invalid/frame\"></iframe>\n</figure>",
       "<iframe", "<figure>"},
      {"| cell |\n|---|\n| <obj<base>ect data=\"https://example.invalid/x\"></object> |", "<object",
       "<table>"},
      {"<a href=\"data:text&sol;html,x\">link words</a>", "href", "link words"},
      {"# Chapter \\<img src=x onerror=alert(1)\\> end", "<img",
       "Chapter &lt;img src=x onerror=alert(1)&gt; end"},
  };
  for (const Case& c : cases) {
    const auto blocks = page_blocks(c.markdown, 0).value();
    ASSERT_EQ(blocks.size(), 1u) << c.markdown;
    const std::string& html = blocks[0].preview_html;
    EXPECT_EQ(html.find(c.absent), std::string::npos) << html;
    EXPECT_NE(html.find(c.kept), std::string::npos) << html;
    // A page that is saved again goes through the sanitizer again. Were the result different,
    // stored pages would drift with each save.
    EXPECT_EQ(sanitize_preview_html(html).value(), html);
  }
}

// Prose that looks like a tag, such as generics, reaches the parser as inline HTML. A tag of an
// element HTML does not know is such prose: the block's HTML and plain text hold it as text, as
// the book does. Elements HTML knows, and those of SVG and MathML, stay markup.
TEST(PageBlocksTest, TagsOfElementsHtmlDoesNotKnowStayText) {
  struct Case {
    const char* markdown;
    const char* html;
    const char* plain_text;
  };
  // "<T>" and "<K>" name no HTML element and come out escaped, while "<u>" and "<sup>" are closed
  // elements and remain tags. Inside an image's alt text the unknown tag disappears and leaves two
  // spaces, "a  b", although the same tag in the sentence is kept. The SVG has no text, hence the
  // two spaces in "A dot  and x.". The last row is a raw HTML block, whose plain text is empty
  // even though its HTML shows the words.
  const Case cases[] = {
      {"Templates: std::vector<T> holds T; List<String> too.",
       "<p>Templates: std::vector&lt;T&gt; holds T; List&lt;String&gt; too.</p>\n",
       "Templates: std::vector<T> holds T; List<String> too."},
      {"A Pair<K>key</K> beside <em>words</em>, x<sup>2</sup> and <u>lines</u>.",
       "<p>A Pair&lt;K&gt;key&lt;/K&gt; beside <em>words</em>, x<sup>2</sup> and "
       "<u>lines</u>.</p>\n",
       "A Pair<K>key</K> beside words, x2 and lines."},
      {"## Using Optional<Integer>", "<h2>Using Optional&lt;Integer&gt;</h2>\n",
       "Using Optional<Integer>"},
      {"A dot <svg width=\"4\"><circle r=\"2\"/></svg> and <math><mrow><mi>x</mi></mrow></math>.",
       "<p>A dot <svg width=\"4\"><circle r=\"2\"/></svg> and "
       "<math><mrow><mi>x</mi></mrow></math>.</p>\n",
       "A dot  and x."},
      {"![a <T> b](x.png) for vector<T>",
       "<p><img data-preview-image-id=\"page-0-block-0-image-0\" tabindex=\"0\" src=\"x.png\" "
       "alt=\"a  b\" /> for vector&lt;T&gt;</p>\n",
       "a  b for vector<T>"},
      {"<table><tr><td>List<String></td></tr></table>",
       "<table><tr><td>List&lt;String&gt;</td></tr></table>\n", ""},
  };
  for (const Case& c : cases) {
    const auto blocks = page_blocks(c.markdown, 0).value();
    ASSERT_EQ(blocks.size(), 1u) << c.markdown;
    EXPECT_EQ(blocks[0].preview_html, c.html) << c.markdown;
    EXPECT_EQ(blocks[0].export_html, c.html) << c.markdown;
    EXPECT_EQ(blocks[0].plain_text, c.plain_text) << c.markdown;
    // Passes the expected literal and not the block's own HTML, so this check still means
    // something when one of the comparisons above has failed.
    EXPECT_EQ(sanitize_preview_html(c.html).value(), c.html) << "a page saves as it is stored";
  }
}

// Generics named like elements, tags left open in their block and an HTML block that is prose
// read as the book reads them: words, in a paragraph, that search finds and a save keeps.
TEST(PageBlocksTest, TagsLeftOpenInTheirBlockAndProseBlocksAreText) {
  struct Case {
    const char* markdown;
    const char* kind;
    const char* html;
    const char* plain_text;
  };
  // HTML names ignore case, so "<U>", "<A>" and "<Object>" do name elements; they turn into text
  // because nothing closes them within the block. "<Warning>" is closed but unknown, and its whole
  // block becomes a paragraph with the line breaks kept. The last row marks the limit: inside a
  // real "<div>" block an open "<u>" stays markup, and the block stays "other" with no plain text.
  const Case cases[] = {
      {"A Vec<U> holds values. Use Box<A>, List<Object> or List<Option>.", "paragraph",
       "<p>A Vec&lt;U&gt; holds values. Use Box&lt;A&gt;, List&lt;Object&gt; or "
       "List&lt;Option&gt;.</p>\n",
       "A Vec<U> holds values. Use Box<A>, List<Object> or List<Option>."},
      {"Map<Script> and a note <u>left open", "paragraph",
       "<p>Map&lt;Script&gt; and a note &lt;u&gt;left open</p>\n",
       "Map<Script> and a note <u>left open"},
      {"<Warning>\nCheck the cable.\n</Warning>", "paragraph",
       "<p>&lt;Warning&gt;\nCheck the cable.\n&lt;/Warning&gt;</p>\n",
       "<Warning>\nCheck the cable.\n</Warning>"},
      {"<div>\n<u>open\n</div>", "other", "<div>\n<u>open\n</div>\n", ""},
  };
  for (const Case& c : cases) {
    const auto blocks = page_blocks(c.markdown, 0).value();
    ASSERT_EQ(blocks.size(), 1u) << c.markdown;
    EXPECT_EQ(blocks[0].kind, c.kind) << c.markdown;
    EXPECT_EQ(blocks[0].preview_html, c.html) << c.markdown;
    EXPECT_EQ(blocks[0].export_html, c.html) << c.markdown;
    EXPECT_EQ(blocks[0].plain_text, c.plain_text) << c.markdown;
    EXPECT_EQ(sanitize_preview_html(c.html).value(), c.html) << "a page saves as it is stored";
  }
}

// One block that never settles makes page_blocks return an error for the whole page, although the
// paragraphs before and after it are plain words. No partial list of blocks comes back.
TEST(PageBlocksTest, ABlockThatCannotBeCleanedFailsThePage) {
  // Each pass takes out one tag, and the "<" before it and the "script>" after it join into the
  // next one.
  std::string markdown = "Words before.\n\n<div>\n" + std::string(500, '<') + "<style></style>";
  // With one tag removed in each pass, 500 layers far outlast the limit of 32 passes named in the
  // error. A count near 32 would make the test depend on exactly how the passes are counted.
  for (int i = 0; i < 500; ++i) {
    markdown += "script>";
  }
  markdown += "\n</div>\n\nWords after.";
  const auto blocks = page_blocks(markdown, 0);
  ASSERT_FALSE(blocks);
  EXPECT_EQ(blocks.error().display(),
            "Processing error: Preview HTML kept changing after 32 cleaning passes");
}

// Lays out what a conversion has on disk and in memory just before its session is created. The
// leading :: selects GoogleTest's namespace; inside this project a plain testing:: finds a nearer
// one.
class CreateSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = store_.session_dir(kId);
    fs::create_directories(dir_);
    // These two files need only exist. The tests check whether they are removed or kept, not what
    // is in them.
    write_text_file(dir_ / kCheckpointFileName, "{}");
    write_text_file(dir_ / kSelectedPagesFileName, "%PDF-1.7");
    // The Markdown is left empty for each test to fill in. The page range is plain data here and
    // need not agree with the markers a test uses.
    pending_ = PendingConversion{
        .is_sample = true,
        .conversion_id = kId,
        .temp_path = dir_,
        .markdown_content = {},
        .ebook_title = "Field Guide",
        .ebook_author = "A. Writer",
        .source_pdf_path = (store_.home.home() / "guide.pdf").string(),
        .start_page = 3,
        .end_page = 6,
        .credit_job_id = "job-9",
    };
  }

  testing::PreviewStoreTest store_;
  fs::path dir_;
  PendingConversion pending_;
};

// Follows one conversion of five pages from Markdown to files, including an empty page and
// headings that must not become chapters.
TEST_F(CreateSessionTest, WritesPagesManifestSnapshotAndDropsTheCheckpoint) {
  // A page gives a chapter when its first block, images aside, is a heading of level 1 to 3. Page
  // 0 qualifies directly and page 3 after skipping its picture. Page 1 opens with a paragraph,
  // page 2 is empty and page 4 has a heading of level 4, so two chapters remain out of five pages.
  pending_.markdown_content =
      "<!--TESSARINE_PAGE:2-->\n## Intro\n\nFirst words.\n\n"
      "<!--TESSARINE_PAGE:3-->\nA paragraph first.\n\n# Late heading\n\n"
      "<!--TESSARINE_PAGE:4-->\n\n"
      "<!--TESSARINE_PAGE:5-->\n![](images/p.png)\n\n### After a picture\n\n"
      "<!--TESSARINE_PAGE:6-->\n#### Too deep\n";
  // Copied before the call, so the comparison with the stored file does not depend on what the
  // call does to pending_.
  const std::string markdown = pending_.markdown_content;
  auto summary = create_preview_session(pending_, "history-7");
  ASSERT_TRUE(summary) << summary.error().display();

  EXPECT_EQ(summary->session_id, kId);
  EXPECT_EQ(summary->history_id, "history-7");
  EXPECT_EQ(summary->title, "Field Guide");
  // The empty page counts as well.
  EXPECT_EQ(summary->page_count, 5u);
  EXPECT_EQ(summary->first_source_page, 3u);
  EXPECT_EQ(summary->status, PreviewStatus::Ready);
  EXPECT_EQ(summary->cover_data_url, std::nullopt);
  ASSERT_EQ(summary->chapters.size(), 2u);
  EXPECT_EQ(summary->chapters[0].title, "Intro");
  EXPECT_EQ(summary->chapters[0].level, 2);
  EXPECT_EQ(summary->chapters[0].page_index, 0u);
  EXPECT_EQ(summary->chapters[0].block_id, "page-0-block-0");
  EXPECT_EQ(summary->chapters[1].title, "After a picture");
  // An index into the session's pages, counted from zero, and not a source page number: this page
  // has marker 5 and therefore source page 6.
  EXPECT_EQ(summary->chapters[1].page_index, 3u);
  EXPECT_EQ(summary->chapters[1].block_order, 1u);
  EXPECT_EQ(summary->chapters[1].block_id, "page-3-block-1");
  EXPECT_NE(summary->chapters[0].id, summary->chapters[1].id);
  // As long as kId, which has 36 characters with its hyphens.
  EXPECT_EQ(summary->chapters[0].id.size(), 36u);

  auto manifest = load_manifest(kId);
  ASSERT_TRUE(manifest) << manifest.error().display();
  EXPECT_TRUE(manifest->is_sample);
  EXPECT_EQ(manifest->author, "A. Writer");
  // Copied from the pending conversion. The markers run one page further, to source page 7, which
  // shows that the end page is not derived from them.
  EXPECT_EQ(manifest->end_page, 6u);
  EXPECT_EQ(manifest->credit_job_id, "job-9");
  EXPECT_EQ(manifest->created_at, manifest->updated_at);
  EXPECT_EQ(manifest->style, PreviewStyleOptions{});
  // The chapter ids are made once: the summary returns the same ones that were stored.
  EXPECT_EQ(manifest->chapters, summary->chapters);

  // A page without content still gets its file; otherwise the indexes of the later pages would no
  // longer match their file names.
  auto empty_page = load_page_canonical(kId, 2);
  ASSERT_TRUE(empty_page);
  EXPECT_EQ(empty_page->source_page_number, 5u);
  EXPECT_TRUE(empty_page->blocks.empty());
  auto last = load_page_canonical(kId, 4);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->source_page_number, 7u);
  EXPECT_FALSE(last->excluded);

  // The resolved text is stored with its page markers, before any splitting or trimming.
  EXPECT_EQ(read_text_file(dir_ / kResolvedContentFileName), markdown);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "committed" / kManifestFileName));
  // Page files are named by the index counted from zero and padded to five digits, so the fifth
  // page is 00004. The new session already has a committed snapshot next to its working copy.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "committed" / "pages" / "page_00004.json"));
  // Both inputs of the conversion go once the session stands; the next test covers the other
  // outcome.
  EXPECT_FALSE(fs::exists(dir_ / kCheckpointFileName));
  EXPECT_FALSE(fs::exists(dir_ / kSelectedPagesFileName));
}

// A run that fails must leave enough behind to be repeated, and must not leave a manifest that
// would make the directory look like a finished session.
TEST_F(CreateSessionTest, AFailureKeepsTheCheckpointForAnotherRun) {
  pending_.markdown_content = "<!--TESSARINE_PAGE:2-->\nText";
  // A regular file under the name of the pages directory makes creating that directory fail.
  write_text_file(dir_ / kPagesDirName, "in the way");
  auto failed = create_preview_session(pending_, "history-7");
  ASSERT_FALSE(failed);
  // Just the start is compared, since the reason after it comes from the system.
  EXPECT_TRUE(failed.error().display().starts_with(
      "File operation error: Failed to create preview pages: "))
      << failed.error().display();
  EXPECT_TRUE(fs::exists(dir_ / kCheckpointFileName));
  EXPECT_FALSE(fs::exists(dir_ / kManifestFileName));

  fs::remove(dir_ / kPagesDirName);
  // The same pending_ is used again, so the failed call must not have emptied it either.
  ASSERT_TRUE(create_preview_session(pending_, "history-7"));

  // The conversion id becomes a directory name, so an id with path parts is refused before
  // anything is created. The last check looks where "../escape" would have led.
  pending_.conversion_id = "../escape";
  EXPECT_EQ(create_preview_session(pending_, "history-7").error().display(),
            "Bad Request: Invalid preview session ID");
  EXPECT_FALSE(fs::exists(store_.session_dir("..") / "escape"));
}

}  // namespace
}  // namespace tessarine::pdf::preview
