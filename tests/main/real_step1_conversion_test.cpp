// The direct conversion with the real conversion step 1 and post-OCR pipeline, against fake
// Mistral and maker services on 127.0.0.1: a generated five-page PDF converted for pages 2-4.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "converter/image_codec.hpp"
#include "epub_test_support.hpp"
#include "infrastructure/device_id.hpp"
#include "main/convert_pdf_command.hpp"
#include "pdf/preview/abandoned_preparation.hpp"
#include "pdf/preview/store_files.hpp"
#include "support/conversion_world.hpp"
#include "support/picture_pdf.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::active_content;
using converter::epub_testing::chapter_text;
using converter::epub_testing::read_zip_entries;
using converter::epub_testing::xml_error;
using testing::FakeReply;
using testing::read_text_file;

constexpr const char* kTitle = "Physics Primer";
// The book's file name is the title plus ".epub", so a change to kTitle must be repeated here or
// the tests look for a file that is not written.
constexpr const char* kBookFile = "Physics Primer.epub";
constexpr const char* kErrorLogRoute = "POST /api/pdf/error-log";
// The picture of the first converted page, as the conversion rebuilds it.
constexpr const char* kPicturePath = "images/page-0000-img-0000.png";

// Five PDF pages; the second carries a picture, the ones converted are 2 to 4.
std::vector<testing::PicturePage> pdf_pages() {
  // Vector positions are one below PDF page numbers: pages[1] is PDF page 2, the first one
  // converted, which the OCR then knows as index 0.
  std::vector<testing::PicturePage> pages(5);
  pages[1].pictures.push_back({.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  return pages;
}

// The OCR texts of the three converted pages: a running head on each, a heading at each page
// top, an inline and a numbered display formula, a footnote marker with its note.
const std::vector<std::string> kPageTexts = {
    "FIELD NOTES\n\n# Introduction\n\nThe energy $x_i$ of a particle$^{1}$ "
    "matters.\n\n{picture}\n\n"
    "[^1]: A note at the foot of the page.",
    "FIELD NOTES\n\n# Results\n\nThe law reads\n\n$$\nE=mc^2\n$$\n\n(1)\n\nand holds widely.",
    "FIELD NOTES\n\n# Discussion\n\nA closing remark on $a+b$ and its use.",
};

// What the OCR answers for the uploaded pages (indexes 0 to 2), pictures boxed where drawn.
nlohmann::ordered_json book_reading(const std::vector<std::uint32_t>& requested) {
  const auto pages = pdf_pages();
  ocr::mistral_ocr::MistralOcrResponse reading;
  // An OCR index counts from the first converted page, so index i reads pages[i + 1]: 0 gives PDF
  // page 2 with the picture, 2 gives PDF page 4. Both lookups use at(), so a request beyond the
  // three prepared texts throws instead of reading past the end.
  for (std::uint32_t index : requested) {
    auto page = testing::ocr_page_for(pages.at(index + 1), index);
    std::string text = kPageTexts.at(index);
    // The nine characters of "{picture}" are swapped for the Markdown that ocr_page_for built for
    // the page. That text must be read before page.markdown is overwritten below, otherwise the
    // picture link is lost. Pages without the placeholder keep their text as written.
    const auto slot = text.find("{picture}");
    if (slot != std::string::npos) {
      text.replace(slot, 9, page.markdown);
    }
    page.markdown = text;
    reading.pages.push_back(std::move(page));
  }
  return ocr::mistral_ocr::to_json(reading);
}

// One handler serves two kinds of request. With include_image_base64 set, the shared fake answers
// from the request body; otherwise the three book texts are returned for the page indexes asked
// for. A missing flag counts as false.
FakeReply ocr_reply(const httplib::Request& request) {
  const auto body = nlohmann::json::parse(request.body);
  if (body.value("include_image_base64", false)) {
    return FakeReply{.status = 200, .body = testing::fake_ocr_reply_for(request.body)};
  }
  return FakeReply{.status = 200,
                   .body = book_reading(body["pages"].get<std::vector<std::uint32_t>>()).dump()};
}

class RealStep1ConversionTest : public ::testing::Test, protected testing::ConversionWorld {
 protected:
  // The defaults set here answer both roads with the same reading: mistral_ for a conversion with
  // the user's own key, maker_ for a managed job. A test that needs another answer registers its
  // own handler for the route afterwards.
  void SetUp() override {
    testing::write_picture_pdf(pdf_path_, pdf_pages());
    configure([](infrastructure::config::AppConfig& config) {
      config.pdf.post_processor.enable_heading_correction = true;
    });
    // Error reports get an empty 204 so that tests can count and read them on this route.
    maker_.reply(kErrorLogRoute, {.status = 204, .body = ""});
    maker_.on(testing::kJobOcrRoute, ocr_reply);
    mistral_.on(testing::kOcrRoute, ocr_reply);
  }

  // The road is chosen by what the test did before: after use_key() the OCR request reaches
  // mistral_, without it the conversion runs as a managed job on maker_.
  CommandResult convert(bool render) {
    PdfRequest request;
    request.pdf_path = pdf_path_.string();
    request.ebook_title = kTitle;
    // The range includes both ends, so 2 to 4 is three pages; the error report's pdf_pages value
    // of 3 rests on this.
    request.start_page = 2;
    request.end_page = 4;
    request.render_formulas = render;
    return convert_pdf_to_epub(request, direct_services());
  }

  // The working directories step 1 made, by name.
  std::set<std::string> working_dirs() {
    std::set<std::string> names;
    const fs::path root = pdf::preview::preview_sessions_dir();
    if (fs::exists(root)) {
      for (const auto& entry : fs::directory_iterator(root)) {
        names.insert(entry.path().filename().string());
      }
    }
    return names;
  }

  // Finds the new folder by set difference, not by time: it returns the first name, in sorted
  // order, that is absent from the snapshot. Take the snapshot directly before a single conversion
  // so that at most one name can differ. An empty path means no new folder was left.
  fs::path newest_working_dir(const std::set<std::string>& before) {
    for (const auto& name : working_dirs()) {
      if (!before.contains(name)) {
        return pdf::preview::preview_sessions_dir() / name;
      }
    }
    return {};
  }

  // The column name is pasted into the SQL text, so pass a fixed column name. A query without a
  // value yields "<null>", which makes a failed comparison readable.
  std::string history_value(const std::string& column) {
    return database_
        .scalar_text("SELECT " + column +
                     " FROM conversion_history ORDER BY created_at DESC LIMIT 1")
        .value_or("<null>");
  }

  // Polls every 5 ms for up to 6000 rounds, about 30 seconds, because a report may arrive after
  // convert() has returned. Running out of time is not a failure here; the caller must check the
  // count itself.
  void wait_for_reports(std::size_t count) {
    for (int i = 0; i < 6000 && maker_.count(kErrorLogRoute) < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Built from dir_ of the base class, which is constructed before this member; SetUp then writes
  // the PDF to this path.
  fs::path pdf_path_ = dir_ / "primer.pdf";
};

TEST_F(RealStep1ConversionTest, DirectRoadBuildsTheBookWithLatexOrRenderedFormulas) {
  use_key();
  std::vector<fs::path> books;
  // The plain pass comes first and uses the default "books" folder. The second pass writes to
  // "rendered", because both books have the same file name and both must still exist for the
  // epubcheck run after the loop.
  for (bool render : {false, true}) {
    SCOPED_TRACE(render ? "rendering on" : "rendering off");
    if (render) {
      settings_->modify([&](infrastructure::UserSettings& s) {
        s.output_directory = (dir_ / "rendered").string();
      });
    }
    // Events and database rows from the first pass would spoil the second one's counts: the
    // "building" count and the single library row are expected per pass.
    events_.clear();
    database_.exec("DELETE FROM ebooks_library; DELETE FROM conversion_history;");
    const auto before = working_dirs();
    auto answer = convert(render);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path book = dir_ / (render ? "rendered" : "books") / kBookFile;
    EXPECT_EQ((*answer)["file_path"], book.string());
    ASSERT_TRUE(fs::exists(book));
    books.push_back(book);

    // An empty path from newest_working_dir means that no folder beyond the snapshot remains.
    EXPECT_EQ(newest_working_dir(before), fs::path()) << "the working folder goes with it";

    const auto entries = read_zip_entries(book);
    const std::string ncx = *converter::epub_testing::read_zip_entry(book, "OEBPS/toc.ncx");
    for (const char* heading : {"Introduction", "Results", "Discussion"}) {
      EXPECT_NE(ncx.find(fmt::format("<text>{}</text>", heading)), std::string::npos) << heading;
    }
    // Searching again from at + 1 finds the next opening tag; closing tags do not match because of
    // their slash. The expected 4 is the title page plus Introduction, Results and Discussion.
    std::size_t nav_points = 0;
    for (auto at = ncx.find("<navPoint"); at != std::string::npos;
         at = ncx.find("<navPoint", at + 1)) {
      ++nav_points;
    }
    EXPECT_EQ(nav_points, 4u) << "the title page and one entry per page-top heading\n" << ncx;

    const std::string chapters = chapter_text(book);
    EXPECT_EQ(chapters.find("FIELD NOTES"), std::string::npos) << "running head removed";
    EXPECT_EQ(chapters.find("A note at the foot"), std::string::npos) << "footnote removed";
    EXPECT_EQ(chapters.find("<sup>"), std::string::npos) << "footnote marker removed";

    // The cropped picture: its four quadrant colours, red at the top left.
    auto picture = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
      return entry.name.find("images/page-") != std::string::npos;
    });
    ASSERT_NE(picture, entries.end());
    auto decoded = converter::image_codec::decode_image(picture->data);
    ASSERT_TRUE(decoded) << decoded.error();
    const std::size_t channels = converter::image_codec::bytes_per_pixel(decoded->layout);
    // Picks the pixel in the middle of the top-left quadrant: row height/4, column width/4, times
    // the bytes per pixel. For a picture 120 wide and 80 high this is (20 * 120 + 30) = 2430
    // pixels into the buffer. The middle is far from the quadrant borders, where colours may
    // blend.
    const auto* top_left =
        &decoded->pixels[((decoded->height / 4) * decoded->width + decoded->width / 4) * channels];
    // Loose bounds instead of exact values, so slight colour shifts from encoding and scaling pass
    // while another quadrant's colour at this spot would be noticed if it lacks red or has strong
    // green.
    EXPECT_GT(top_left[0], 180);
    EXPECT_LT(top_left[1], 80);

    const bool formula_images = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
      return entry.name.find("formula_") != std::string::npos;
    });
    // With rendering on, formulas must appear as images with their math classes and the LaTeX
    // source must be gone; with it off, the source stays in the text. The "building" stage event
    // is expected once with rendering off and not at all with it on.
    if (render) {
      EXPECT_TRUE(formula_images);
      EXPECT_NE(chapters.find("math-display"), std::string::npos);
      EXPECT_NE(chapters.find("math-inline"), std::string::npos);
      EXPECT_EQ(chapters.find("E=mc^2"), std::string::npos);
      EXPECT_EQ(std::count(events_.begin(), events_.end(), "pdf_conversion_stage \"building\""), 0);
    } else {
      EXPECT_FALSE(formula_images);
      EXPECT_NE(chapters.find("E=mc^2"), std::string::npos);
      EXPECT_NE(chapters.find("x_i"), std::string::npos);
      EXPECT_EQ(std::count(events_.begin(), events_.end(), "pdf_conversion_stage \"building\""), 1);
    }
    EXPECT_EQ(history_value("status"), "success");
    EXPECT_EQ(history_value("file_path"), book.string());
    EXPECT_EQ(database_.scalar_int("SELECT COUNT(*) FROM ebooks_library"), 1);
    // The library row must point to the history row of the same conversion; both tables were
    // emptied at the start of the pass, so each query has one candidate.
    EXPECT_EQ(database_.scalar_text("SELECT conversion_history_id FROM ebooks_library"),
              database_.scalar_text("SELECT id FROM conversion_history"));
  }
  // One upload for each of the two passes; a retry or a second upload within a pass would raise
  // the count.
  EXPECT_EQ(mistral_.count(testing::kUploadRoute), 2u);
  EXPECT_EQ(maker_.count(kErrorLogRoute), 0u);

  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

// OCR text is outside input and carries raw HTML, broken or hostile. Each case is appended to
// the last page's text; every chapter of the book must be well-formed XML that runs nothing and
// still holds the words, and every book must pass epubcheck.
struct HostileCase {
  const char* name;
  std::string markdown;           // the OCR text of the page, before its picture link
  // Compared with the raw chapter markup, not with the displayed text, so escaped characters must
  // be written in their escaped form, such as &lt; for a less-than sign.
  std::vector<std::string> kept;  // texts the chapters must still hold
};

const std::vector<HostileCase>& hostile_cases() {
  // Built on the first call and then shared, so the reference returned stays valid and the test
  // can index into the list on each round.
  static const std::vector<HostileCase> cases = {
      {"type parameter",
       "# Containers\n\nA vector<int> holds the counts.\n",
       {"vector&lt;int&gt; holds the counts"}},
      {"HTML entity",
       "# Spacing\n\n<table><tr><td>one&nbsp;two</td></tr></table>\n",
       {"one\u00A0two"}},
      {"form feed and noncharacters",
       "# Pages\n\nend of one\fstart of two \uFFFE\uFFFF.\n",
       {"start of two"}},
      {"form feed in a heading",
       "# Pre\fface\n\nFirst words.\n",
       {"<title>Preface</title>", "Preface</h1>", "First words."}},
      {"upper-case rule", "# Rule\n\nabove\n\n<HR>\n\nbelow\n", {"<hr />", "below"}},
      {"value-less attribute",
       fmt::format("# Map\n\n<p>The map <img src={} alt=map ismap> here.</p>\n", kPicturePath),
       {"ismap=\"ismap\"", "here."}},
      {"unquoted attribute",
       "# Centre\n\n<table><tr><td align=center>Centred words</td></tr></table>\n",
       {"<td align=\"center\">Centred words</td>"}},
      {"unclosed superscript",
       "# Powers\n\nThe square x<sup>2 grows.\n\nNext line.\n",
       {"<p>The square x&lt;sup&gt;2 grows.</p>", "<p>Next line.</p>"}},
      {"comment with a double hyphen",
       "# Notes\n\n<!-- scanned -- page 4 -->\n\nNote text.\n",
       {"Note text."}},
      {"chapter cut inside a list",
       "# Items\n\n- first\n- # Inside\n  more\n- last\n",
       {"first", "Inside", "last"}},
      {"script element",
       "# Safe\n\n<script>alert(document.cookie)</script>\n\nPlain text.\n",
       {"Plain text."}},
      {"image with a handler",
       fmt::format("# Figure\n\n<img src={} alt=figure onerror=alert(1)>\n", kPicturePath),
       {fmt::format("<img src=\"{}\" alt=\"figure\" />", kPicturePath)}},
      {"javascript link", "# Link\n\nSee [the site](javascript:alert(1)) now.\n", {"the site"}},
      {"stray document end", "# End\n\nbefore\n\n</body></html>\n\nafter\n", {"before", "after"}},
      {"unclosed frame",
       "# Frame\n\n<div>\n<iframe src=\"https://example.invalid/frame\">\n</div>\n\n"
       "After the frame.\n\n- listed\n",
       {"<p>After the frame.</p>", "<li>listed</li>"}},
      {"unclosed style",
       "# Style\n\nStyled words <style>.x { color: red }\n\nAfter the style.\n\n- listed\n",
       {"<p>After the style.</p>", "<li>listed</li>"}},
      {"unclosed raw-text elements in a line",
       "# Raw\n\nA <textarea> b <TITLE> c <xmp> d <noembed> e <noframes> f <plaintext> g\n\n"
       "After the line.\n\n- listed\n",
       {"<p>A &lt;textarea&gt; b &lt;TITLE&gt; c &lt;xmp&gt; d &lt;noembed&gt; e "
        "&lt;noframes&gt; f &lt;plaintext&gt; g</p>",
        "<p>After the line.</p>", "<li>listed</li>"}},
      {"outside loaders and data documents",
       "# Loaders\n\n<object data=\"x.swf\">Fallback</object> <form action=\"https://x\">Form "
       "words</form> <a href=\"data:text/html,x\">data link</a>\n",
       {"Fallback", "Form words", "data link"}},
  };
  return cases;
}

TEST_F(RealStep1ConversionTest, HostileOcrTextGivesWellFormedInertChapters) {
  use_key();
  // Every level-1 heading, wherever on the page, starts a chapter.
  config_ = std::make_shared<const infrastructure::config::AppConfig>(maker_.config());
  // The handler below captures this mutex and the text by reference, so requests must be finished
  // before the test body ends.
  std::mutex text_mutex;
  std::string appended;  // read by the fake OCR on its own thread
  mistral_.on(testing::kOcrRoute, [&](const httplib::Request& request) {
    const auto body = nlohmann::json::parse(request.body);
    // The request for image data gets the standard answer; the hostile text belongs to the reading
    // of the page texts.
    if (body.value("include_image_base64", false)) {
      return FakeReply{.status = 200, .body = testing::fake_ocr_reply_for(request.body)};
    }
    auto reading = book_reading(body["pages"].get<std::vector<std::uint32_t>>());
    std::lock_guard lock(text_mutex);
    for (auto& page : reading["pages"]) {
      // Index 2 is PDF page 4, the last one converted. The blank line in front makes the case
      // start a new Markdown block instead of continuing the closing paragraph.
      if (page["index"] == 2) {
        page["markdown"] = page["markdown"].get<std::string>() + "\n\n" + appended;
      }
    }
    return FakeReply{.status = 200, .body = reading.dump()};
  });

  std::vector<fs::path> books;
  for (std::size_t i = 0; i < hostile_cases().size(); ++i) {
    const HostileCase& c = hostile_cases()[i];
    SCOPED_TRACE(c.name);
    {
      // The inner braces release the lock before convert() runs. If it were still held, the OCR
      // handler would wait for the lock while the conversion waited for the handler's answer.
      std::lock_guard lock(text_mutex);
      appended = c.markdown;
    }
    // Each case gets its own folder, from "hostile-1" on, because the books share one file name
    // and are checked together by epubcheck at the end.
    const fs::path out = dir_ / fmt::format("hostile-{}", i + 1);
    settings_->modify([&](infrastructure::UserSettings& s) { s.output_directory = out.string(); });
    auto answer = convert(false);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path book = out / kBookFile;
    ASSERT_TRUE(fs::exists(book));
    books.push_back(book);

    std::string chapters;
    for (const auto& entry : read_zip_entries(book)) {
      // Well-formedness and active content are checked per chapter, since the joined text is not
      // one XML document. The join serves the search for kept words, which a heading inside a case
      // may have spread over several chapters.
      if (entry.name.find("chapter_") == std::string::npos) {
        continue;
      }
      EXPECT_EQ(xml_error(entry.data), std::nullopt) << entry.name << "\n" << entry.data;
      EXPECT_EQ(active_content(entry.data), std::nullopt) << entry.name << "\n" << entry.data;
      chapters += entry.data;
    }
    for (const auto& text : c.kept) {
      EXPECT_NE(chapters.find(text), std::string::npos) << text << " in\n" << chapters;
    }
  }
  converter::epub_testing::expect_only_allowed_epubcheck_messages(books);
}

TEST_F(RealStep1ConversionTest, AFailingOcrIsAnsweredRecordedAndReportedOnce) {
  use_key();
  mistral_.reply(testing::kOcrRoute, {.status = 500, .body = R"({"message":"upstream broke"})"});
  const auto before = working_dirs();
  auto answer = convert(false);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("API Error: ")) << answer.error();
  EXPECT_EQ(history_value("status"), "failed");
  // The history must hold the very text the caller received, prefix included.
  EXPECT_EQ(history_value("error_message"), answer.error());
  EXPECT_FALSE(fs::exists(newest_working_dir(before) / "ocr_response.json"));

  // The report is waited for before its body is read, because it may reach the fake service after
  // the conversion has answered.
  wait_for_reports(1);
  const auto reports = maker_.requests(kErrorLogRoute);
  ASSERT_EQ(reports.size(), 1u);
  // The whole body is compared, so an added or renamed field fails the test. The message names
  // stage and kind but not the server's "upstream broke". Doubled braces are fmt escapes, and the
  // J delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote.
  EXPECT_EQ(reports[0].body,
            fmt::format(R"J({{"app_version":"1.0.0","device_id":"{}","error_kind":"api",)J"
                        R"J("error_message":"PDF conversion failed (extract/api)","os":"linux",)J"
                        R"J("pdf_pages":3,"stage":"extract"}})J",
                        *infrastructure::get_device_fingerprint()));
  EXPECT_EQ(maker_.count(testing::kJobCompleteRoute), 0u) << "no managed job on the direct road";
}

// The picture cannot be cut out locally (its page lies outside the PDF) and the page's second
// reading fails, so the image rebuild ends the conversion after the OCR.
FakeReply reading_whose_picture_cannot_be_rebuilt(const httplib::Request& request) {
  const auto body = nlohmann::json::parse(request.body);
  // Failing here blocks the fallback of asking the OCR for the image data, while the first reading
  // still succeeds.
  if (body.value("include_image_base64", false)) {
    return FakeReply{.status = 500, .body = R"({"message":"no"})"};
  }
  auto reading = book_reading({0, 1, 2});
  // Index 9 has no counterpart in the three converted pages, indexes 0 to 2, so there is no page
  // to crop the picture from.
  reading["pages"][0]["index"] = 9;
  return FakeReply{.status = 200, .body = reading.dump()};
}

TEST_F(RealStep1ConversionTest, TheReadingIsKeptWhenTheLaterPipelineFails) {
  use_key();
  // Without this setting the working folder would be removed when the conversion fails, and there
  // would be no stored reading to compare.
  configure([](infrastructure::config::AppConfig& config) { config.debug.keep_temp_files = true; });
  mistral_.on(testing::kOcrRoute, reading_whose_picture_cannot_be_rebuilt);
  const auto before = working_dirs();
  auto answer = convert(false);
  ASSERT_FALSE(answer);
  const fs::path working = newest_working_dir(before);
  ASSERT_FALSE(working.empty());
  // The expected value repeats the handler's change to index 9, so the file must hold the answer
  // as the OCR gave it. Both sides are parsed, which leaves differences in whitespace out of the
  // comparison.
  auto expected = book_reading({0, 1, 2});
  expected["pages"][0]["index"] = 9;
  EXPECT_EQ(nlohmann::ordered_json::parse(read_text_file(working / "ocr_response.json")), expected);
  EXPECT_EQ(history_value("status"), "failed");
  EXPECT_EQ(history_value("error_message"), answer.error());
}

// Each way a direct conversion ends, with [debug] keep_temp_files off and on: off, nothing of
// it stays under the sessions root; on, its working folder stays as the conversion left it.
TEST_F(RealStep1ConversionTest, TheWorkingFolderGoesWhenTheConversionEndsUnlessKept) {
  use_key();
  // A copy taken before the loops, so that each run starts from the same settings and differs in
  // keep_temp_files alone.
  const auto base_config = *config_;
  const fs::path books = dir_ / "books";
  const fs::path occupied = dir_ / "occupied";
  // A regular file at this path prevents a folder of the same name from being made, which makes
  // the write of the finished book fail.
  testing::write_text_file(occupied, "a file where the output folder should be");
  struct Case {
    const char* name;
    // Applied after the shared fixture has been reset, so it needs to state just what differs from
    // a successful conversion.
    std::function<void()> arrange;
    std::optional<std::string> error;  // start of the answer's error; nullopt: a book is made
    std::set<std::string> kept;        // what the folder holds when it is kept
  };
  const Case cases[] = {
      {"book built", [] {}, std::nullopt, {"content.md", "images", "ocr_response.json"}},
      {"OCR fails",
       [this] {
         mistral_.reply(testing::kOcrRoute, {.status = 500, .body = R"({"message":"down"})"});
       },
       "API Error: ",
       {}},
      {"pipeline fails after the reading",
       [this] { mistral_.on(testing::kOcrRoute, reading_whose_picture_cannot_be_rebuilt); },
       "Processing error: Local image reconstruction failed: ",
       {"ocr_response.json"}},
      {"cancelled at the upload",
       [this] {
         // The cancel comes from inside the stage callback, so it lands at a fixed point, before
         // any OCR answer is stored; the folder therefore stays empty when kept.
         on_stage_ = [this](std::string_view stage) {
           if (stage == "uploading") {
             (void)controller_->cancel();
           }
         };
       },
       "Processing error: Conversion canceled",
       {}},
      {"book cannot be written",
       [&] {
         // The failure comes at the very end, so a kept folder holds the same three entries as
         // after a successful run.
         settings_->modify(
             [&](infrastructure::UserSettings& s) { s.output_directory = occupied.string(); });
       },
       "Failed to convert PDF: ",
       {"content.md", "images", "ocr_response.json"}},
  };
  for (bool keep : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, keep_temp_files {}", c.name, keep));
      // Handler, stage callback and output folder are put back before arrange() because the
      // previous case may have replaced them. Arranging first would undo the case's own failure.
      auto config = base_config;
      config.debug.keep_temp_files = keep;
      config_ = std::make_shared<const infrastructure::config::AppConfig>(config);
      mistral_.on(testing::kOcrRoute, ocr_reply);
      on_stage_ = nullptr;
      settings_->modify(
          [&](infrastructure::UserSettings& s) { s.output_directory = books.string(); });
      c.arrange();
      // Taken anew for each run: with keeping on, folders from earlier cases stay under the root
      // and would otherwise be mistaken for this run's folder.
      const auto before = working_dirs();

      auto answer = convert(false);
      if (c.error) {
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with(*c.error)) << answer.error();
      } else {
        ASSERT_TRUE(answer) << answer.error();
      }
      const fs::path working = newest_working_dir(before);
      if (!keep) {
        EXPECT_EQ(working, fs::path()) << "left behind";
        continue;
      }
      ASSERT_FALSE(working.empty());
      EXPECT_EQ(testing::entry_names(working), c.kept);
      // Reached with a kept folder and a built book. The stored reading must equal the fake's
      // answer, which shows that the later steps did not rewrite it. The rebuild failure is left
      // out because its reading carries index 9.
      if (c.kept.contains("ocr_response.json") && !c.error) {
        EXPECT_EQ(nlohmann::ordered_json::parse(read_text_file(working / "ocr_response.json")),
                  book_reading({0, 1, 2}));
      }
    }
  }
}

// The start-up sweep of another instance, run while the conversion works in its folder after
// step 1, leaves the folder alone: it is held from its making until the book is built.
TEST_F(RealStep1ConversionTest, ASweepWhileTheConversionRunsLeavesItsFolder) {
  use_key();
  std::vector<std::string> swept;
  // The sweep is started from the stage callback, so it runs while the conversion is at "building"
  // and still needs the folder for its picture. With formula rendering off this stage is reported
  // once.
  on_stage_ = [&](std::string_view stage) {
    if (stage == "building") {
      swept = pdf::preview::abandoned_working_folders(true);
    }
  };
  const auto before = working_dirs();
  auto answer = convert(false);
  ASSERT_TRUE(answer) << answer.error();
  // Folders already in the snapshot may be swept, as they belong to earlier runs. A name outside
  // the snapshot would be the folder of the conversion in progress.
  for (const std::string& name : swept) {
    EXPECT_TRUE(before.contains(name)) << "the running conversion's folder was swept";
  }
  const auto entries = read_zip_entries(dir_ / "books" / kBookFile);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.name.find("images/page-") != std::string::npos;
  })) << "the picture rebuilt in the folder reached the book";
  // The hold must also end with the conversion: once the book is built, the folder is gone.
  EXPECT_EQ(newest_working_dir(before), fs::path());
}

// Without use_key() the conversion reserves a job, uses the job's storage and OCR routes once
// each, and closes the job as completed. The direct service must see no request at all.
TEST_F(RealStep1ConversionTest, TheManagedRoadReservesReadsAndCompletesItsJob) {
  auto answer = convert(false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(maker_.count(testing::kReserveRoute), 1u);
  EXPECT_EQ(maker_.count(testing::kStorageRoute), 1u);
  EXPECT_EQ(maker_.count(testing::kJobOcrRoute), 1u);
  const auto completions = maker_.requests(testing::kJobCompleteRoute);
  ASSERT_EQ(completions.size(), 1u);
  // The job id in the path ties the completion to the job that was reserved, not just to the
  // route.
  EXPECT_EQ(completions[0].path, fmt::format("/api/jobs/{}/complete", maker_.job_id()));
  EXPECT_EQ(nlohmann::json::parse(completions[0].body)["status"], "completed");
  EXPECT_EQ(mistral_.requests().size(), 0u);
  EXPECT_EQ(history_value("status"), "success");
  EXPECT_TRUE(fs::exists(dir_ / "books" / kBookFile));
}

// A failed reading must still close the reserved job, with status "failed", and must also reach
// the history and the error log. The answer carries the service's status and body word for word.
TEST_F(RealStep1ConversionTest, AManagedOcrFailureClosesTheJobAsFailed) {
  maker_.reply(testing::kJobOcrRoute, {.status = 500, .body = "boom"});
  auto answer = convert(false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "API Error: Managed OCR failed with status 500 Internal Server Error: boom");
  const auto completions = maker_.requests(testing::kJobCompleteRoute);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(completions[0].body)["status"], "failed");
  EXPECT_EQ(history_value("status"), "failed");
  // The report may come after the answer, so the count is checked after waiting for the first one.
  wait_for_reports(1);
  EXPECT_EQ(maker_.count(kErrorLogRoute), 1u);
}

}  // namespace
}  // namespace tessarine::app
