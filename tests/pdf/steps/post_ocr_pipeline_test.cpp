// The post-OCR pipeline end to end on generated PDFs with real PDFium: page markers and the
// page join, HTML rows, the leftover-link warning, chapter markers on and off, the audit and
// the hand-off to step 2, cancellation, and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "infrastructure/text/regex.hpp"
#include "ocr/mistral_ocr_debug.hpp"
#include "pdf/markdown/html_cleanup.hpp"
#include "pdf/steps/post_ocr_pipeline.hpp"
#include "support/log_capture.hpp"
#include "support/pdfium_env.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::pdf {
namespace {
namespace fs = std::filesystem;
using image_rebuild::coordinator::PageRereaders;
using ocr::mistral_ocr::MistralOcrResponse;
using testing::PicturePage;

// Passed to the log queries that match by target, so the exact stage list further down compares
// just the lines written under this name.
constexpr const char* kTarget = "tessarine::pdf::pdf";

// Returns what follows the elapsed time in each timeline line, because the time differs from run
// to run. "PDF timeline +0.12s: Preprocessed OCR pages" gives "Preprocessed OCR pages"; a line
// that does not match the pattern is skipped.
std::vector<std::string> timeline_steps(const testing::LogCapture& log) {
  static const infrastructure::Regex line(R"(^PDF timeline \+\d+\.\d\ds: (.*)$)");
  std::vector<std::string> steps;
  for (const std::string& message : log.messages(kTarget)) {
    if (auto match = line.find(message)) {
      steps.emplace_back(*match->group(1));
    }
  }
  return steps;
}

// Reads the one Markdown file in the debug directory. A copy left there by an earlier run would
// break the count, so a test that uses this expects to find the directory without one.
std::string only_debug_copy() {
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(ocr::mistral_ocr::debug_copy_directory())) {
    if (entry.path().extension() == ".md") {
      copies.push_back(entry.path());
    }
  }
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string. With no copy the empty string comes back, so front() is not
  // called on an empty list and the caller's comparison fails as well.
  EXPECT_EQ(copies.size(), 1u);
  return copies.empty() ? std::string() : testing::read_text_file(copies.front());
}

class PostOcrPipelineTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first test of the fixture, so PDFium is set up before a
  // PDF is written or read.
  static void SetUpTestSuite() { testing::use_bundled_pdfium(); }

  // Writes the PDF of `pages` and a reading of it whose page texts are `texts`.
  void prepare(const std::vector<PicturePage>& pages, const std::vector<std::string>& texts) {
    // The PDF and the reading are made from the same list, so they agree on page count and
    // pictures until a test changes the reading on purpose.
    testing::write_picture_pdf(pdf_path, pages);
    reading = testing::ocr_reading_for(pages);
    // Fewer texts than pages is fine: the remaining pages keep the text the generated reading gave
    // them. More texts than pages would index past the end of the reading.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      reading.pages[i].markdown = texts[i];
    }
  }

  // Passes the fixture members as they stand at the call, so a test can change the request, the
  // reading or the settings between two runs. The defaults mean a token that cannot be stopped, no
  // re-readers and an empty road.
  infrastructure::Result<ExtractFormulasResponse> run(std::stop_token cancel = {},
                                                      const PageRereaders& rereaders = {},
                                                      ocr::OcrRoad road = {}) {
    return process_saved_ocr(pending, reading, pdf_path, cancel, std::move(road), rereaders,
                             settings);
  }

  // Must stay the first member: members are initialised in order of declaration, and both the PDF
  // path and the session path below are built from it.
  testing::TempDir dir;
  fs::path pdf_path = dir / "selected-pages.pdf";
  MistralOcrResponse reading;
  // The id carries the test's name because pending_conversions() outlives a single fixture, and
  // two tests with one id would see each other's entries. The markdown set here is a dummy that
  // the run replaces with its own result before storing.
  PendingConversion pending{
      .is_sample = true,
      .conversion_id =
          "conv-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()),
      .temp_path = dir / "session",
      .markdown_content = "ignored",
      .ebook_title = "My Book",
      .ebook_author = "Ann",
      .source_pdf_path = "/home/ann/book.pdf",
      .start_page = 1,
      .end_page = 3,
      .credit_job_id = std::nullopt};
  PostOcrSettings settings{.keep_temp_files = false, .enable_heading_correction = true};
};

// Markers are zero-based: a range that starts at page 5 gives 4, 5 and 6. The empty middle page
// keeps its marker, so the numbering has no gap.
TEST_F(PostOcrPipelineTest, PageMarkersCountFromTheRangeStartAndPagesJoinWithBlankLines) {
  prepare({{200, 300, {}}, {200, 300, {}}, {200, 300, {}}}, {"A", "", "B"});
  pending.start_page = 5;
  pending.end_page = 7;
  settings.keep_temp_files = true;
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // After marker 5 come three line breaks: one ends the marker's line, the empty text adds none,
  // and the page join adds two.
  EXPECT_EQ(
      only_debug_copy(),
      "<!--TESSARINE_PAGE:4-->\nA\n\n<!--TESSARINE_PAGE:5-->\n\n\n<!--TESSARINE_PAGE:6-->\nB");
  const std::string& markdown = result->markdown;
  auto at = [&](const char* marker) { return markdown.find(marker); };
  ASSERT_NE(at("<!--TESSARINE_PAGE:4-->"), std::string::npos) << markdown;
  EXPECT_LT(at("<!--TESSARINE_PAGE:4-->"), at("<!--TESSARINE_PAGE:5-->"));
  EXPECT_LT(at("<!--TESSARINE_PAGE:5-->"), at("<!--TESSARINE_PAGE:6-->"));

  // The marker is index + first page - 1: index 3 from page 1 gives 3, and index 0 from page 5
  // gives 4.
  EXPECT_EQ(page_marker_comment(3, 1), "<!--TESSARINE_PAGE:3-->");
  EXPECT_EQ(page_marker_comment(0, 5), "<!--TESSARINE_PAGE:4-->");
}

// A block that the next page reopens with a fence of its own: closed at the first page's end,
// the second page's fences pair up among themselves and the words after them stay prose.
TEST_F(PostOcrPipelineTest, AFenceThatAPageLeavesOpenIsClosedAtItsEnd) {
  // The first page opens a fence and never closes it, the second is balanced on its own, and the
  // third consists of a lone tilde fence at the very end of the book.
  prepare({{200, 300, {}}, {200, 300, {}}, {200, 300, {}}},
          {"Text\n\n```\nlet a = 1;", "```\nlet b = 2;\n```\nWords after.", "~~~\n"});
  settings.keep_temp_files = true;
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // The debug copy holds the pages as the OCR wrote them; the book ends each fence with its page.
  EXPECT_EQ(only_debug_copy(),
            "<!--TESSARINE_PAGE:0-->\nText\n\n```\nlet a = 1;\n\n"
            "<!--TESSARINE_PAGE:1-->\n```\nlet b = 2;\n```\nWords after.\n\n"
            "<!--TESSARINE_PAGE:2-->\n~~~");
  // The added fence has to come before the next page's marker; otherwise the marker would become
  // part of the code block.
  EXPECT_NE(result->markdown.find("```\nlet a = 1;\n```\n\n<!--TESSARINE_PAGE:1-->"),
            std::string::npos)
      << result->markdown;
  EXPECT_NE(result->markdown.find("```\nlet b = 2;\n```\nWords after."), std::string::npos)
      << result->markdown;
  // The closing fence repeats the opener's characters, since in Markdown backticks do not close a
  // tilde block. The check on the ending also shows that the last page is closed although no page
  // follows it.
  EXPECT_TRUE(result->markdown.ends_with("<!--TESSARINE_PAGE:2-->  \n~~~\n~~~"))
      << result->markdown;
}

TEST_F(PostOcrPipelineTest, StoresTheConversionForStepTwoWithRewrittenLinksAndFormulas) {
  prepare(
      {{200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}}, {200, 300, {{"img-1.jpeg", 20, 30, 80, 60}}}},
      {"# Chapter One\n\nText with $x^2$ inside.\n\n![img-0.jpeg](img-0.jpeg)",
       "More text.\n\n![img-1.jpeg](img-1.jpeg)"});
  pending.credit_job_id = "job-3";
  testing::LogCapture log;
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().display();

  EXPECT_EQ(result->conversion_id, pending.conversion_id);
  EXPECT_EQ(result->credit_job_id, std::optional<std::string>("job-3"));
  ASSERT_EQ(result->formulas.size(), 1u);
  EXPECT_EQ(result->formulas[0].latex, "x^2");
  EXPECT_FALSE(result->formulas[0].is_block);
  // The formula is replaced in the text by a placeholder, and its LaTeX travels in the formulas
  // list.
  EXPECT_NE(result->markdown.find("__FORMULA_INLINE_"), std::string::npos);
  // The new names are built from the zero-based page and the image's position on that page. That
  // is why img-1.jpeg, the only picture of the second page, becomes page-0001-img-0000.png: the
  // image count starts again on each page.
  EXPECT_NE(result->markdown.find("![img-0.jpeg](images/page-0000-img-0000.png)"),
            std::string::npos)
      << result->markdown;
  EXPECT_NE(result->markdown.find("![img-1.jpeg](images/page-0001-img-0000.png)"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "session" / "images" / "page-0001-img-0000.png"));

  // copy() leaves the entry in the store; take(), used in the last fixture test, removes it.
  auto stored = pending_conversions().copy(pending.conversion_id);
  ASSERT_TRUE(stored.has_value());
  // The stored entry must equal the request in every compared field except the markdown, so a step
  // that altered a title, a path or the page range would show here.
  PendingConversion expected = pending;
  expected.markdown_content = result->markdown;
  EXPECT_EQ(*stored, expected);

  EXPECT_TRUE(log.has(kTarget, "INFO", "Preprocessing OCR pages (pages: 2)"));
  EXPECT_TRUE(
      log.has(kTarget, "INFO", "Asset audit status: Success, Total: 2, Local: 2, Fallback: 0"));
  EXPECT_TRUE(
      log.has(kTarget, "INFO", "Stored pending conversion with ID: " + pending.conversion_id));
  EXPECT_EQ(log.count_containing("Unreplaced image references"), 0u);
  EXPECT_EQ(timeline_steps(log),
            (std::vector<std::string>{
                "Preprocessed OCR pages", "Reconstructed local images and combined page markdown",
                "Cleaned markdown and rewired image references", "Finished chapter selection stage",
                "Extracted formulas and inserted placeholders",
                "Persisted pending conversion state for Step 2"}));
  // The stage lines come in the pipeline's order.
  std::vector<std::string> stages;
  // Timeline lines are left out because they carry a varying time and were compared just above.
  for (const std::string& message : log.messages(kTarget)) {
    if (!message.starts_with("PDF timeline")) {
      stages.push_back(message);
    }
  }
  // The comparison is exact, so an added, lost or reordered line under this target fails the test;
  // a new log line in the pipeline needs its entry here. The short hash in the extraction line is
  // the first eight characters of the hash in the placeholder.
  const std::vector<std::string> expected_order = {
      "Preprocessing OCR pages (pages: 2)",
      "Starting local PDFium high-resolution image reconstruction pipeline...",
      "Cleaning HTML tags from markdown...",
      "Asset audit status: Success, Total: 2, Local: 2, Fallback: 0",
      "Markdown processing completed",
      "Injecting chapter markers for 1 page-first headings",
      "Normalizing LaTeX math delimiters...",
      "Restructuring numbered formulas...",
      "Extracted inline formula (hash: 5b029881) -> placeholder "
      "__FORMULA_INLINE_5b029881cc5d477a4a820b1c0e64e624919e22ac8d02cfec5da7281c503d08f6__",
      "Extracted 1 formulas (0 block, 1 inline)",
      "Stored pending conversion with ID: " + pending.conversion_id};
  EXPECT_EQ(stages, expected_order);
}

TEST_F(PostOcrPipelineTest, HtmlRowsBecomeMarkdown) {
  struct Case {
    std::string_view html, markdown;
  };
  // The rows pin down letter case: a break is recognised as <BR />, while upper-case <B> and <P>
  // pass through untouched. Span and section tags go but their content stays, five line breaks
  // shrink to two, and tables and entities are left alone.
  const Case cases[] = {
      {"one<br>two<BR />three", "one  \ntwo  \nthree"},
      {"<B>kept</B> <P>kept</P> <b>bold</b> <em>it</em>", "<B>kept</B> <P>kept</P> **bold** *it*"},
      {"a <span class=\"x\">inner</span> b", "a inner b"},
      {"x<p>para</p>y", "x\n\npara\n\ny"},
      {"a\n\n\n\n\nb<section id=\"s\">c</section>", "a\n\nbc"},
      {"<table><tr><td>1</td></tr></table> &amp;", "<table><tr><td>1</td></tr></table> &amp;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_html_tags(c.html).value(), c.markdown) << c.html;
  }

  // The same cleanup seen through the whole pipeline. Later steps work on the text too, so this
  // looks for fragments instead of comparing the full result.
  prepare({{200, 300, {}}}, {"word<br/>next <span style=\"a\">kept</span> <B>up</B>"});
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_EQ(result->markdown.find("<br/>"), std::string::npos);
  EXPECT_EQ(result->markdown.find("span"), std::string::npos);
  EXPECT_NE(result->markdown.find("kept"), std::string::npos);
  EXPECT_NE(result->markdown.find("<B>up</B>"), std::string::npos);
}

TEST_F(PostOcrPipelineTest, WarnsAboutImageLinksLeftUnrewritten) {
  // One link of each kind: a rebuilt picture, an unknown file, a web address, a path under
  // math_images, and a name with quotes in it.
  prepare({{200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}}},
          {"![img-0.jpeg](img-0.jpeg) ![f](figure.png) ![w](https://e.org/a.png) "
           "![m](math_images/f.png) ![q](say\"hi\".png)"});
  testing::LogCapture log;
  auto result = run();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // Just the two links that are neither rewritten nor in a known place are listed, in text order,
  // with the quotes inside a name escaped.
  EXPECT_TRUE(
      log.has(kTarget, "WARN",
              R"(Unreplaced image references in markdown: ["figure.png", "say\"hi\".png"])"));
  // The leftover link is reported, not removed, and the run still succeeds.
  EXPECT_NE(result->markdown.find("![f](figure.png)"), std::string::npos);
}

TEST_F(PostOcrPipelineTest, ChapterMarkersFollowTheHeadingSwitch) {
  // Only the first page begins with a heading. "## Inner" follows body text on its page, so the
  // count logged below is 1 and not 2.
  const std::vector<std::string> texts = {"# Chapter One\n\nBody.", "Body two.\n\n## Inner"};
  {
    prepare({{200, 300, {}}, {200, 300, {}}}, texts);
    testing::LogCapture log;
    auto on = run();
    ASSERT_TRUE(on.has_value());
    EXPECT_NE(on->markdown.find(".chapter-marker"), std::string::npos) << on->markdown;
    EXPECT_TRUE(log.has(kTarget, "INFO", "Injecting chapter markers for 1 page-first headings"));
  }
  {
    // No new prepare(): the PDF and the texts of the block above are used again, so the switch is
    // the one thing that differs.
    settings.enable_heading_correction = false;
    testing::LogCapture log;
    auto off = run();
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->markdown.find(".chapter-marker"), std::string::npos) << off->markdown;
    EXPECT_NE(off->markdown.find("# Chapter One"), std::string::npos);
    EXPECT_TRUE(log.has(kTarget, "DEBUG",
                        "Heading correction disabled in configuration; skipping chapter markers"));
  }
  {
    settings.enable_heading_correction = true;
    // The heading is a valid H1 but comes after other text on its page, so it does not count as
    // page-first even with the switch on.
    prepare({{200, 300, {}}}, {"No heading here.\n\n# Late heading"});
    testing::LogCapture log;
    auto none = run();
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->markdown.find(".chapter-marker"), std::string::npos) << none->markdown;
    EXPECT_TRUE(
        log.has(kTarget, "WARN", "No page-first H1-H3 headings found; skipping chapter markers"));
  }
}

TEST_F(PostOcrPipelineTest, CancelledBeforeTheStartDoesNothing) {
  prepare({{200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}}}, {"text"});
  std::stop_source source;
  source.request_stop();
  testing::LogCapture log;
  auto result = run(source.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Processing error: Conversion canceled");
  // Not even the first stage line is written, so the token has to be tested before any logging and
  // before the session directory is made.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(fs::exists(dir / "session"));
  EXPECT_FALSE(pending_conversions().copy(pending.conversion_id).has_value());
}

// Cancelled during the last page's re-read: the rebuild has no page left to test the token at,
// and the text steps do not look at it, so the run completes and stores its entry.
TEST_F(PostOcrPipelineTest, CancelledAfterTheLastPageStillCompletes) {
  prepare({{200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}}}, {"text ![img-0.jpeg](img-0.jpeg)"});
  // The PDF page is 200 by 300, while the reading now claims a square one. With that mismatch the
  // picture is not cropped locally and goes to the fallback, which the audit line below counts.
  reading.pages[0].dimensions = ocr::dto::OcrPageDimensions{300, 300, std::nullopt};
  std::stop_source source;
  PageRereaders rereaders;
  // Copied after the dimensions were changed and then given an image payload, which the fixture's
  // own reading lacks.
  MistralOcrResponse reply = reading;
  reply.pages[0].images[0].image_base64 = testing::embedded_png(4, 4, {1, 2, 3}, true);
  rereaders.direct = [&source, reply](std::string_view, std::string_view, std::uint32_t,
                                      std::stop_token) {
    // The stop arrives while the re-read is under way, and the re-read still returns a good
    // answer.
    source.request_stop();
    return infrastructure::Result<MistralOcrResponse>(reply);
  };
  testing::LogCapture log;
  // A road with a key leads to the direct re-reader; the next test uses a job id, which leads to
  // the managed one.
  auto result = run(source.get_token(), rereaders, ocr::OcrRoad::with_key("key", "https://signed"));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_TRUE(pending_conversions().copy(pending.conversion_id).has_value());
  EXPECT_TRUE(log.has(kTarget, "INFO",
                      "Asset audit status: CompletedWithWarning, Total: 1, Local: 0, Fallback: 1"));
  EXPECT_NE(result->markdown.find("(images/page-0000-img-0000.png)"), std::string::npos);
}

TEST_F(PostOcrPipelineTest, ManagedFallbackOnlyOnTheManagedRoad) {
  prepare({{200, 300, {{"img-0.jpeg", 20, 30, 80, 60}}}}, {"text"});
  reading.pages[0].dimensions = ocr::dto::OcrPageDimensions{300, 300, std::nullopt};
  pending.credit_job_id = "job-9";
  std::vector<std::string> asked;
  PageRereaders rereaders;
  MistralOcrResponse reply = reading;
  reply.pages[0].images[0].image_base64 = testing::embedded_png(4, 4, {1, 2, 3}, false);
  rereaders.managed = [&asked, reply](std::string_view job, std::uint32_t page) {
    // Records job and zero-based page together, so one comparison checks both arguments and the
    // number of calls.
    asked.push_back(fmt::format("{}|{}", job, page));
    return infrastructure::Result<MistralOcrResponse>(reply);
  };
  auto allowed = run({}, rereaders, ocr::OcrRoad::with_job("job-9"));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().display();
  EXPECT_EQ(asked, std::vector<std::string>{"job-9|0"});

  // Recovery passes no road at all: the page fails without a request.
  auto recovery = run({}, rereaders, ocr::OcrRoad{});
  ASSERT_FALSE(recovery.has_value());
  // Without a road the picture has just the payload in the reading itself, and there is none. The
  // message nests the rebuild's error inside the pipeline's.
  EXPECT_EQ(recovery.error().detail(),
            "Local image reconstruction failed: Processing error: Fallback failed: Page 0 image "
            "img-0.jpeg has no base64 payload");
  // Still the single request of the first run.
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(PostOcrPipelineTest, FailedRebuildLeavesTheHandOffUnchanged) {
  prepare({{200, 300, {}}, {200, 300, {}}}, {"a", "b"});
  ASSERT_TRUE(run().has_value());
  auto first = pending_conversions().copy(pending.conversion_id);
  ASSERT_TRUE(first.has_value());

  reading.pages.pop_back();  // the PDF has 2 pages, the reading 1
  // Changed so that an entry stored by the failing run would differ from the first one and be
  // noticed.
  pending.ebook_title = "Changed";
  auto failed = run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), infrastructure::AppErrorKind::Processing);
  EXPECT_TRUE(failed.error().detail().starts_with("Local image reconstruction failed: "));
  EXPECT_EQ(pending_conversions().copy(pending.conversion_id), first);
}

TEST_F(PostOcrPipelineTest, SecondRunUnderTheSameIdReplacesTheEntry) {
  prepare({{200, 300, {}}}, {"first text"});
  ASSERT_TRUE(run().has_value());
  reading.pages[0].markdown = "second text";
  ASSERT_TRUE(run().has_value());
  // take() hands the entry over and removes it, so the copy() that follows finds nothing. A second
  // entry left under the id would show there.
  auto stored = pending_conversions().take(pending.conversion_id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->markdown_content.find("second text"), std::string::npos);
  EXPECT_FALSE(pending_conversions().copy(pending.conversion_id).has_value());
}

TEST(UnreplacedImageTargetsTest, ListsTargetsOutsideTheKnownPlaces) {
  // Known places are matched by how the target begins: "httpx" passes as a web address, while
  // "./images/z.png" is listed because it does not start with "images/". An empty alt text does
  // not hide a link.
  EXPECT_EQ(unreplaced_image_targets("![a](images/x.png) ![b](httpx) ![c](math_images/y.png) "
                                     "![d](img-1.jpeg) ![](./images/z.png)"),
            (std::vector<std::string>{"img-1.jpeg", "./images/z.png"}));
}

}  // namespace
}  // namespace tessarine::pdf
