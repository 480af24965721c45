// The clean-up of the OCR's pages (running heads and feet, footnotes and their markers) through
// the direct conversion and the preview preparation and export, with the real step 1 and post-OCR
// pipeline against a fake Mistral API on 127.0.0.1: code keeps what looks like a footnote, and
// what recurs at the pages' edges because it is a figure, a listing, a table, a formula or a
// play's speaker stays in the book, while plain running heads go.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "epub_test_support.hpp"
#include "main/convert_pdf_command.hpp"
#include "main/preview_commands.hpp"
#include "main/preview_preparation_commands.hpp"
#include "support/conversion_world.hpp"
#include "support/picture_pdf.hpp"

namespace tessarine::app {
namespace {

namespace fs = std::filesystem;
using converter::epub_testing::chapter_code_texts;
using converter::epub_testing::chapter_text;
using testing::FakeReply;

enum class Road { Direct, Preview };

const char* road_name(Road road) {
  return road == Road::Direct ? "direct conversion" : "preview prepared and exported";
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

struct OcrPage {
  std::string markdown;
  testing::PicturePage pdf_page = {};  // the pictures the OCR boxes on it
};

// Converts OCR pages (one per PDF page) over the Mistral road with the user's key.
class PageCleaningInBookTest : public ::testing::Test, protected testing::ConversionWorld {
 protected:
  void SetUp() override {
    mistral_.on(testing::kOcrRoute, [this](const httplib::Request& request) {
      const auto body = nlohmann::json::parse(request.body);
      if (body.value("include_image_base64", false)) {
        return FakeReply{.status = 200, .body = testing::fake_ocr_reply_for(request.body)};
      }
      std::lock_guard lock(pages_mutex_);
      ocr::mistral_ocr::MistralOcrResponse reading;
      for (std::uint32_t index : body["pages"].get<std::vector<std::uint32_t>>()) {
        auto page = testing::ocr_page_for(pages_.at(index).pdf_page, index);
        page.markdown = pages_.at(index).markdown;
        reading.pages.push_back(std::move(page));
      }
      return FakeReply{.status = 200, .body = ocr::mistral_ocr::to_json(reading).dump()};
    });
    use_key();
  }

  // The book's path, or nullopt (with the failure recorded) when a command failed.
  std::optional<fs::path> convert(const std::vector<OcrPage>& pages, Road road, bool formulas) {
    std::vector<testing::PicturePage> pdf_pages;
    for (const OcrPage& page : pages) {
      pdf_pages.push_back(page.pdf_page);
    }
    {
      std::lock_guard lock(pages_mutex_);
      pages_ = pages;
    }
    const int book = ++books_;
    const fs::path pdf = dir_ / fmt::format("book-{}.pdf", book);
    testing::write_picture_pdf(pdf, pdf_pages);
    PdfRequest request;
    request.pdf_path = pdf.string();
    request.ebook_title = fmt::format("Book {}", book);
    request.start_page = 1;
    request.end_page = static_cast<std::uint32_t>(pages.size());
    request.render_formulas = formulas;

    CommandResult answer;
    if (road == Road::Direct) {
      answer = convert_pdf_to_epub(request, direct_services());
    } else {
      auto summary = prepare_pdf_preview(request, preview_services());
      if (!summary) {
        ADD_FAILURE() << "prepare_pdf_preview: " << summary.error();
        return std::nullopt;
      }
      FinalizePreviewServices finalize;
      finalize.database = database_.shared();
      finalize.settings = settings_;
      answer = finalize_pdf_preview(
          FinalizePreviewRequest{(*summary)["session_id"].get<std::string>()}, finalize);
    }
    if (!answer) {
      ADD_FAILURE() << road_name(road) << ": " << answer.error();
      return std::nullopt;
    }
    return fs::path((*answer)["file_path"].get<std::string>());
  }

  std::mutex pages_mutex_;
  std::vector<OcrPage> pages_;  // what the OCR reads, by page index
  int books_ = 0;
};

// Regular expressions, superscripts and a footnote reference in listings, a code span, an
// indented block, a pre block and a listing that runs on over a page end keep every character,
// and no line of them cuts its page; the prose around them loses its footnotes and markers.
TEST_F(PageCleaningInBookTest, CodeKeepsWhatLooksLikeFootnotesWhileProseLosesThem) {
  const std::vector<OcrPage> pages = {
      {"A class[^1] of characters.\n\n"
       "```python\ns = re.sub(r'[^1]', '', s)\n```\n\n"
       "```html\n<p>E = mc<sup>2</sup></p>\n```\n\n"
       "```latex\n$^2$ and ${}^{3}$\n```\n\n"
       "The span `[^1]` stays, and E = mc<sup>2</sup> loses its mark.\n\n"
       "```\n[^abc]+ matches\n1 or more\n```\n\n"
       "Prose after the listing.\n\n"
       "    [^abc]+ indented\n    2 more\n\n"
       "<pre>\n[^abc]+ in pre\n3 more\n</pre>\n\n"
       "Closing words.\n\n[^1]: The first note."},
      {"The listing:\n\n```\nfirst line"},
      {"[^abc]+ carried\n4 more\n```\n\nThe end[^2] of it.\n\n[^2]: The second note."},
  };
  const std::vector<std::string> code = {
      "s = re.sub(r'[^1]', '', s)\n", "<p>E = mc<sup>2</sup></p>\n",
      "$^2$ and ${}^{3}$\n",          "[^1]",
      "[^abc]+ matches\n1 or more\n", "[^abc]+ indented\n2 more\n",
      "\n[^abc]+ in pre\n3 more\n",   "first line\n[^abc]+ carried\n4 more\n",
  };
  for (bool formulas : {false, true}) {
    for (Road road : {Road::Direct, Road::Preview}) {
      SCOPED_TRACE(fmt::format("formulas {}, {}", formulas ? "on" : "off", road_name(road)));
      const auto book = convert(pages, road, formulas);
      if (!book) {
        continue;
      }
      const std::string text = chapter_text(*book);
      EXPECT_EQ(chapter_code_texts(*book), code) << text;
      for (const char* prose : {"A class of characters.", "E = mc loses its mark.",
                                "Prose after the listing.", "Closing words.", "The end of it."}) {
        EXPECT_NE(text.find(prose), std::string::npos) << prose << "\n" << text;
      }
      EXPECT_EQ(text.find("note."), std::string::npos) << text;
    }
  }
}

// Lines that recur at the tops or feet of the pages because of what they are in the Markdown or
// TeX, or that also stand in a page's body, stay on every page; the plain running head goes.
TEST_F(PageCleaningInBookTest, StructureAndBodyTextsAtPageEdgesAreNoRunningLines) {
  testing::PicturePage figure;
  figure.pictures.push_back({.id = "img-0.jpeg", .x = 40, .y = 120, .width = 120, .height = 80});
  auto play_page = [](int n) {
    std::string text = fmt::format("Running Title\nHAMLET\nWords {0} of the prince.\nHORATIO", n);
    for (int line = 0; line < 8; ++line) {
      text += fmt::format("\nVerse {} of page {}.", line, n);
      if (n == 2 && line == 3) {
        text += "\nHAMLET\nHORATIO";
      }
    }
    return text + fmt::format("\nHORATIO\nHis reply on page {}.", n);
  };
  struct Case {
    const char* name;
    std::vector<OcrPage> pages;
    std::vector<std::pair<std::string, std::size_t>> counts;  // text in the book, how often
    std::vector<std::string> code = {};
  };
  const Case cases[] = {
      {"a figure on every page",
       {{"Running Title\n![img-0.jpeg](img-0.jpeg)\n\nWords of page 1.", figure},
        {"Running Title\n![img-0.jpeg](img-0.jpeg)\n\nWords of page 2.", figure},
        {"Running Title\n![img-0.jpeg](img-0.jpeg)\n\nWords of page 3.", figure}},
       {{"<img src=\"images/page-", 3}}},
      {"a display formula near every page's top",
       {{"Running Title\n$$\n\\begin{aligned}\nx &= 1\n\\end{aligned}\n$$\n\nWords of page 1."},
        {"Running Title\n$$\n\\begin{aligned}\nx &= 2\n\\end{aligned}\n$$\n\nWords of page 2."},
        {"Running Title\n\nWords of page 3."}},
       {{"\\begin{aligned}", 2}, {"\\end{aligned}", 2}}},
      {"listings that open and close every page",
       {{"Running Title\n```python\na = 1\n```\n\nWords of page 1.\n\n```python\nb = 1\n```"},
        {"Running Title\n```python\na = 2\n```\n\nWords of page 2.\n\n```python\nb = 2\n```"},
        {"Running Title\n```python\na = 3\n```\n\nWords of page 3.\n\n```python\nb = 3\n```"},
        {"Running Title\n```python\na = 4\n```\n\nWords of page 4.\n\n```python\nb = 4\n```"}},
       {{"Words of page 4.", 1}},
       {"a = 1\n", "b = 1\n", "a = 2\n", "b = 2\n", "a = 3\n", "b = 3\n", "a = 4\n", "b = 4\n"}},
      {"a table that repeats its header row",
       {{"Running Title\n\n| a | b |\n|---|---|\n| 1 | two |\n\nWords of page 1."},
        {"Running Title\n\n| a | b |\n|---|---|\n| 1 | two |\n\nWords of page 2."},
        {"Running Title\n\nWords of page 3."}},
       {{"<table", 2}, {"|---|", 0}}},
      {"a play's speakers",
       {{play_page(1)}, {play_page(2)}, {play_page(3)}},
       {{"HAMLET", 4}, {"HORATIO", 7}, {"His reply on page 3.", 1}}},
  };
  for (const Case& c : cases) {
    for (Road road : {Road::Direct, Road::Preview}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, road_name(road)));
      const auto book = convert(c.pages, road, false);
      if (!book) {
        continue;
      }
      const std::string text = chapter_text(*book);
      EXPECT_EQ(count_of(text, "Running Title"), 0u) << text;
      for (const auto& [shown, times] : c.counts) {
        EXPECT_EQ(count_of(text, shown), times) << shown << "\n" << text;
      }
      EXPECT_EQ(chapter_code_texts(*book), c.code) << text;
    }
  }
}

}  // namespace
}  // namespace tessarine::app
