// The direct conversion of a one-page PDF whose OCR text carries raw HTML, broken or hostile, as
// OCR of real pages does. Every chapter of the finished book must be well-formed XML that runs
// nothing, and the package must pass epubcheck.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "epub_test_support.hpp"
#include "formula_test_support.hpp"
#include "main/conversion_services.hpp"
#include "main/convert_pdf_command.hpp"
#include "support/database_fixture.hpp"
#include "support/fake_job_api.hpp"
#include "support/fake_mistral_api.hpp"
#include "support/pdfium_env.hpp"
#include "support/picture_pdf.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::active_content;
using converter::epub_testing::read_zip_entries;
using converter::epub_testing::xml_error;
using testing::FakeReply;

// The page's picture, rebuilt by the conversion under this name.
constexpr const char* kPicture = "images/page-0000-img-0000.png";

// Describes the PDF and the fake OCR answer alike: SetUp draws these pages into the file, and the
// OCR handler builds its page from the same entry, so the picture's place in the reply agrees with
// the document.
std::vector<testing::PicturePage> pdf_pages() {
  std::vector<testing::PicturePage> pages(1);
  pages[0].pictures.push_back({.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  return pages;
}

// The kept texts are looked up in the raw XML of the finished chapters, so they are written in
// output form: the angle brackets of the vector type are expected as lt and gt entities, and the
// nbsp case expects the no-break space character itself, because XML does not predefine that
// entity.
struct HostileCase {
  const char* name;
  std::string markdown;           // the OCR text of the page, before its picture link
  std::vector<std::string> kept;  // texts the chapters must still hold
};

// The list is built once, on the first call, and lives until the program ends, so the test may
// hold a reference to a case across a conversion. Each Markdown text ends in a newline, which
// matters where the OCR handler joins it to the picture link.
const std::vector<HostileCase>& hostile_cases() {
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
       "# Intro\fduction\n\nFirst words.\n",
       {"<h1>Introduction</h1>", "First words."}},
      {"upper-case rule", "# Rule\n\nabove\n\n<HR>\n\nbelow\n", {"<hr />", "below"}},
      {"value-less attribute",
       fmt::format("# Map\n\n<p>The map <img src={} alt=map ismap> here.</p>\n", kPicture),
       {"ismap=\"ismap\"", "here."}},
      {"unquoted attribute",
       "# Centre\n\n<table><tr><td align=center>Centred words</td></tr></table>\n",
       {"<td align=\"center\">Centred words</td>"}},
      {"unclosed superscript",
       "# Powers\n\nThe square x<sup>2 grows.\n\nNext line.\n",
       {"<sup>2 grows.</sup>", "Next line."}},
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
       fmt::format("# Figure\n\n<img src={} alt=figure onerror=alert(1)>\n", kPicture),
       {fmt::format("<img src=\"{}\" alt=\"figure\" />", kPicture)}},
      {"javascript link", "# Link\n\nSee [the site](javascript:alert(1)) now.\n", {"the site"}},
      {"stray document end", "# End\n\nbefore\n\n</body></html>\n\nafter\n", {"before", "after"}},
  };
  return cases;
}

class HostileOcrConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_bundled_pdfium();
    testing::write_picture_pdf(pdf_path_, pdf_pages());
    config_ = std::make_shared<const infrastructure::config::AppConfig>(maker_.config());
    maker_.reply("POST /api/pdf/error-log", {.status = 204, .body = ""});
    // The handler tells two kinds of request apart by include_image_base64. A request that sets it
    // gets the stock reply made from its body; one that leaves it out or sends false gets the
    // reading that carries the case's text.
    mistral_.on(testing::kOcrRoute, [this](const httplib::Request& request) {
      const auto body = nlohmann::json::parse(request.body);
      if (body.value("include_image_base64", false)) {
        return FakeReply{.status = 200, .body = testing::fake_ocr_reply_for(request.body)};
      }
      pdf::mistral_ocr::MistralOcrResponse reading;
      auto page = testing::ocr_page_for(pdf_pages().at(0), 0);
      // Must be held before page_text_ is read, because the handler runs on the fake server's
      // thread while the test thread replaces the text between conversions.
      std::lock_guard lock(mutex_);
      // The case text already ends in a newline and one more is added here, so a blank line stands
      // between it and the page's own Markdown.
      page.markdown = page_text_ + "\n" + page.markdown;
      reading.pages.push_back(std::move(page));
      return FakeReply{.status = 200, .body = pdf::mistral_ocr::to_json(reading).dump()};
    });
    infrastructure::UserSettings settings;
    settings.output_directory = (dir_ / "books").string();
    settings_ =
        std::make_shared<infrastructure::UserSettingsState>(dir_ / "settings.json", settings);
    // A fatal failure here makes GoogleTest skip the test body, so no conversion runs without a
    // stored key.
    ASSERT_TRUE(settings_->save_mistral_api_key("sk-direct-key"));
    controller_ = infrastructure::concurrency::ConcurrencyController::create();
  }

  // Pages count from 1 in the request, whereas the OCR page and the picture name
  // page-0000-img-0000.png count from 0. The services are put together anew for each call but
  // share the fixture's database, settings and concurrency controller, so a later case meets
  // whatever earlier ones left there.
  CommandResult convert(const std::string& title) {
    PdfRequest request;
    request.pdf_path = pdf_path_.string();
    request.ebook_title = title;
    request.start_page = 1;
    request.end_page = 1;
    request.render_formulas = false;
    auto services = direct_conversion_services(config_, controller_, database_.shared(), settings_,
                                               [](std::string_view, const nlohmann::json&) {},
                                               renderer_.renderer(), {});
    return convert_pdf_to_epub(request, services);
  }

  // Members are initialised in declaration order, so dir_ has to come before pdf_path_ and
  // mistral_ before mistral_env_, whose initialisers use them. Destruction runs the other way
  // round: the environment override goes before its fake server, and the directory goes last.
  testing::TempDir dir_;
  fs::path pdf_path_ = dir_ / "page.pdf";
  testing::DatabaseFixture database_;
  testing::FakeJobApi maker_;
  testing::FakeMistralApi mistral_;
  std::unique_ptr<testing::ScopedEnv> mistral_env_ = mistral_.use_as_mistral();
  SharedConfig config_;
  std::shared_ptr<infrastructure::UserSettingsState> settings_;
  std::shared_ptr<infrastructure::concurrency::ConcurrencyController> controller_;
  testing::FakeFormulaRenderer renderer_;
  std::mutex mutex_;
  std::string page_text_;  // the OCR text of the page, read by the fake OCR on its own thread
};

// Converts the cases one after another in a single fixture and leaves the package check to one
// epubcheck run over the collected books. A failed ASSERT ends the test at once, before that run;
// a failed EXPECT lets the remaining cases go on.
TEST_F(HostileOcrConversionTest, EveryChapterIsWellFormedAndInert) {
  std::vector<fs::path> books;
  for (std::size_t i = 0; i < hostile_cases().size(); ++i) {
    const HostileCase& c = hostile_cases()[i];
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      page_text_ = c.markdown;
    }
    // The book's file is named after its title, so a number per case keeps the books apart: the
    // first case gives Hostile 1.epub, which is still there when epubcheck reads it at the end.
    const std::string title = fmt::format("Hostile {}", i + 1);
    auto answer = convert(title);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path book = dir_ / "books" / (title + ".epub");
    ASSERT_TRUE(fs::exists(book));
    books.push_back(book);

    // Joined because a book may have several chapters: a kept text passes in whichever one it
    // lands.
    std::string chapters;
    for (const auto& entry : read_zip_entries(book)) {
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

}  // namespace
}  // namespace tessarine::app
